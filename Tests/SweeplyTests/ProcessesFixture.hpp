#pragma once
// A recorded-style sample for the Processes pane's tests: an editor app with two helpers and windows,
// a dev server started from a shell, a background agent, a system daemon and another user's shell.
#include <chrono>
#include <memory>
#include <thread>

#include "Base/Dates.hpp"
#include "Base/MainQueue.hpp"
#include "Engine/Engine.hpp"
#include "Shared/TempDir.hpp"

namespace sweeply::processestest {

inline constexpr std::uint32_t me = 1000;
inline Date t0() { return *parseIso("2025-03-04T09:00:00Z"); }

inline Proc proc(std::int32_t pid, std::string name, std::string path, std::uint64_t rss) {
    return Proc{.pid = pid, .ppid = 1, .uid = me, .name = std::move(name), .path = std::move(path), .rss = rss,
                .started = addSeconds(t0(), -3600 + pid)};
}

inline Snapshot sample() {
    Snapshot s;
    s.at = t0();
    s.me = me;
    s.axTrusted = true;
    const std::string editor = "/opt/Editor.app";
    auto ed = proc(100, "Editor", editor + "/editor", 400'000'000);
    auto h1 = proc(101, "Editor Helper", editor + "/helper", 50'000'000);
    auto h2 = proc(102, "Editor GPU", editor + "/gpu", 90'000'000);
    h1.ppid = h2.ppid = 100; // started by the Editor
    auto zsh = proc(290, "zsh", "/home/u/.local/bin/zsh", 5'000'000);
    zsh.tty = "pts/1";
    auto node = proc(300, "node", "/home/u/.nvm/bin/node", 200'000'000);
    node.ppid = 290;
    node.tty = "pts/1";
    node.listenPorts = {3000, 9229};
    node.cwd = "/home/u/Projects/site";
    auto node2 = proc(301, "node", "/home/u/.nvm/bin/node", 200'000'000); // same memory: keeps order
    auto agent = proc(400, "sync-agent", "/home/u/bin/sync-agent", 30'000'000);
    auto daemon = proc(500, "cupsd", "/usr/sbin/cupsd", 8'000'000);
    daemon.cgroup = "/system.slice/cups.service";
    auto root = proc(600, "bash", "/usr/bin/bash", 1'000'000);
    root.uid = 0;
    root.tty = "pts/2";
    s.procs = {h1, ed, zsh, node, h2, node2, agent, daemon, root};
    s.apps = {RunningApp{.pid = 100, .bundleID = "org.example.Editor", .name = "Editor", .bundlePath = editor}};
    s.windows = {WindowInfo{.id = 7, .pid = 100, .app = "Editor", .title = "a"},
                 WindowInfo{.id = 8, .pid = 100, .app = "Editor", .title = "b"}};
    return s;
}

inline Action stopAction(std::int32_t pid, std::string target, std::string reason = "idle for 2h") {
    return Action{.rule = Rule::devServer, .kind = ActionKind::stopProcess, .pid = pid, .target = std::move(target),
                  .reason = std::move(reason)};
}

// A real engine over a fresh data directory; execute answers "done" for every action.
struct EngineRig {
    TempDir dir;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::vector<Action> executed;
    std::shared_ptr<Engine> engine;
    bool withExecute = true;

    std::shared_ptr<Engine> make() {
        Engine::Execute execute;
        if (withExecute)
            execute = [this](std::vector<Action> actions) {
                std::vector<ActionResult> out;
                for (auto& a : actions) {
                    executed.push_back(a);
                    out.push_back({a, "done"});
                }
                return out;
            };
        engine = Engine::create(Store{dir.path / "data"}, [] { return t0(); }, [] { return sample(); }, execute,
                                Calendar::zone("Europe/Berlin"), nullptr, queue, me);
        return engine;
    }
    void settle() {
        for (int i = 0; i < 5000 && (queue->drain(), engine->running()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        queue->drain();
    }
};

} // namespace sweeply::processestest
