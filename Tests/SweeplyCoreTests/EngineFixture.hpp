#pragma once
// A data directory of its own, a clock the test moves, a main queue drained by hand and an
// execute function that records what it was asked to do and answers from a table.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Engine/Engine.hpp"
#include "Engine/SystemActions.hpp"
#include "Shared/TempDir.hpp"

namespace sweeply::enginetest {

namespace fs = std::filesystem;

inline Date at(const char* iso) {
    return *parseIso(iso);
}

inline void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline constexpr std::uint32_t me = 501;
inline const std::string chrome = "com.google.Chrome";

inline Proc appProc(std::int32_t pid, const std::string& name) {
    return Proc{.pid = pid,
                .ppid = 1,
                .uid = me,
                .name = name,
                .path = "/Applications/" + name + ".app/Contents/MacOS/" + name};
}

inline BrowserTab tab(std::int64_t window, const std::string& id, const std::string& url,
                      std::int64_t index = 1) {
    return BrowserTab{
        .browser = chrome, .windowID = window, .tabID = id, .index = index, .url = url, .title = url};
}

// An editor with windows 11, 12, 13 and a browser (pid 200) with the given tabs.
inline Snapshot desk(Date when, std::vector<BrowserTab> tabs = {}, std::vector<WindowInfo> windows = {}) {
    Snapshot s;
    s.at = when;
    s.me = me;
    s.axTrusted = true;
    s.boot = at("2025-02-01T00:00:00Z");
    s.session = 77;
    s.procs = {appProc(100, "Editor"), appProc(200, "Google Chrome")};
    s.apps = {RunningApp{.pid = 100, .bundleID = "com.example.editor", .name = "Editor"},
              RunningApp{.pid = 200, .bundleID = chrome, .name = "Google Chrome"}};
    if (windows.empty())
        for (std::uint32_t id : {11u, 12u, 13u})
            windows.push_back(WindowInfo{
                .id = id, .pid = 100, .app = "Editor", .title = "doc " + std::to_string(id), .axSeen = true});
    s.windows = std::move(windows);
    s.tabs = std::move(tabs);
    return s;
}

struct Recorder {
    std::mutex mutex;
    std::vector<std::vector<Action>> batches;
    // The answer per action id; else the fallback's, else "done".
    std::map<std::string, Outcome> answers;
    std::function<Outcome(const Action&)> fallback;
    std::function<void()> block; // called on the worker before answering

    std::vector<ActionResult> operator()(const std::vector<Action>& actions) {
        if (block) block();
        std::lock_guard lock(mutex);
        batches.push_back(actions);
        std::vector<ActionResult> out;
        for (const auto& a : actions) {
            auto it = answers.find(a.id());
            const Outcome o = it != answers.end() ? it->second : fallback ? fallback(a) : Outcome::done();
            out.push_back({a, o.result, o.undo, o.note});
        }
        return out;
    }
};

class EngineTest : public ::testing::Test {
  protected:
    fs::path dir;
    Date clock = at("2025-03-04T09:00:00Z"); // a Tuesday
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<DiskRunControl> control = std::make_shared<DiskRunControl>();
    bool withExecute = true;
    std::optional<std::uint32_t> uid; // the user the engine runs as

    void SetUp() override {
        // Memory-backed when the machine has it: the engine syncs every save, and ticks save often.
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "sweeply-engine-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = fs::path(pattern) / "data";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir.parent_path(), ec);
    }

    std::shared_ptr<Engine> make() {
        Engine::Execute execute;
        if (withExecute) {
            auto r = recorder;
            execute = [r](std::vector<Action> actions) { return (*r)(actions); };
        }
        return Engine::create(
            Store{dir}, [this] { return clock; }, [this] { return desk(clock); }, execute,
            Calendar::zone("Europe/Berlin"), control, queue, uid);
    }

    // Lets the worker answer and applies what it posted.
    void settle(Engine& e) {
        for (int i = 0; i < 5000; ++i) {
            queue->drain();
            if (!e.running()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "run did not finish";
    }

    fs::path file(const std::string& name) const { return dir / name; }
    template <class T> std::vector<T> lines(const std::string& name) const {
        return Store{dir}.lines<T>(name);
    }
    std::vector<RunRecord> runLog() const { return lines<RunRecord>(runLogFile); }
    ScheduleState savedSchedule() const {
        return Store{dir}.load<ScheduleState>(scheduleFile).value_or(ScheduleState{});
    }
};

} // namespace sweeply::enginetest
