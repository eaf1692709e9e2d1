#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "DesktopEntries.hpp"
#include "InstalledApps.hpp"
#include "LoginItem.hpp"
#include "Shared/TempDir.hpp"
#include "linux/OutsideFile.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

// What a user's folders may hold at an entry's name.
enum class Plant { pipe, endless, huge, good };

const char* name(Plant p) {
    switch (p) {
    case Plant::pipe:
        return "a pipe nobody writes";
    case Plant::endless:
        return "a link to /dev/zero";
    case Plant::huge:
        return "a file past the bound";
    case Plant::good:
        return "a good file";
    }
    return "";
}

void plant(Plant p, const fs::path& at, const std::string& text, std::size_t limit) {
    fs::create_directories(at.parent_path());
    switch (p) {
    case Plant::pipe:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
    case Plant::endless:
        fs::create_symlink("/dev/zero", at);
        break;
    case Plant::huge:
        std::ofstream(at) << text;
        fs::resize_file(at, limit + 1); // the good text, then zeros past the bound
        break;
    case Plant::good:
        std::ofstream(at) << text;
        break;
    }
}

// Runs `read` on a thread of its own. A reader blocked on the pipe is let go by a writer that opens and
// closes it; one stuck in the device is beyond help, so the test stops there.
template <class T> std::optional<T> readWithin(const std::function<T()>& read, const fs::path& pipe) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return done.get();
    ADD_FAILURE() << "the reader did not return";
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::abort(); // not waiting on the pipe: reading something endless
    ::close(fd);
    done.wait();
    return std::nullopt;
}

// Sets environment variables for one test and puts the old values back.
struct Env {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~Env() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
};

} // namespace

// Every reader of files from folders Sweeply does not own, over what such a folder may hold: a pipe is
// never waited on, a device never read, a file past its bound never read whole. What is refused is skipped
// with one line in the log; a good file is read as ever.
TEST(OutsideFiles, everyReaderSkipsWhatIsNoPlainEntry) {
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Good\nExec=/bin/true\n";
    struct Reader {
        const char* name;
        // Where the planted file goes below the test's folder, and its bound.
        fs::path at;
        std::size_t limit;
        // What the reader made of it: the entry's name, or what stands for none.
        std::function<std::string(const fs::path& root)> read;
        bool logged = true;
    };
    const Reader readers[] = {
        {"application entry", "share/applications/x.desktop", outside::entryLimit,
         [](const fs::path& root) {
             Env env;
             env.set("XDG_DATA_DIRS", (root / "share").string());
             env.set("XDG_DATA_HOME", (root / "home-share").string());
             const auto ids = AppIdentity::load((root / "home").string());
             const auto* e = ids.entryWithID("x");
             return e && e->name ? *e->name : std::string("none");
         }},
        {"installed app", "share/applications/x.desktop", outside::entryLimit,
         [](const fs::path& root) {
             const auto apps = InstalledApps::read({(root / "share/applications").string()});
             return apps.size() == 1 ? apps[0].name : std::string("count ") + std::to_string(apps.size());
         }},
        {"the desktop's autostart entry", "xdg/autostart/x.desktop", outside::entryLimit,
         [](const fs::path& root) {
             const auto shown = DesktopAutostart::shownEntries({(root / "xdg/autostart").string()},
                                                               (root / "none").string(), "");
             return shown.size() == 1 && shown[0].name ? *shown[0].name : std::string("none");
         }},
        {"Sweeply's own autostart entry", "config/autostart/Sweeply.desktop", outside::entryLimit,
         [](const fs::path& root) {
             AutostartEntry own(root / "config/autostart/Sweeply.desktop", "/bin/true");
             // Renewing reads the entry too; a refused one is no entry of an earlier copy.
             EXPECT_FALSE(own.renew());
             return own.status() == LoginItem::Status::enabled ? std::string("Good") : std::string("none");
         }},
        // The launcher script an entry's Exec= names is read for the program it hands over to.
        {"an entry's program", "bin/launcher", outside::scriptLimit,
         [](const fs::path& root) {
             const auto launcher = (root / "bin/launcher").string();
             const AppIdentity ids({{.id = "x", .name = "Good", .exec = launcher, .launchable = true}}, {},
                                   (root / "home").string());
             const auto* e = ids.appEntry(fs::canonical("/bin/true").string());
             return e && e->name ? *e->name : std::string("none");
         },
         false},
    };
    const Plant plants[] = {Plant::pipe, Plant::endless, Plant::huge, Plant::good};
    for (const auto& r : readers) {
        for (const auto p : plants) {
            SCOPED_TRACE(std::string(r.name) + " that is " + name(p));
            TempDir dir;
            const auto at = dir.path / r.at;
            plant(p, at, r.at.filename() == "launcher" ? "#!/bin/sh\nexec /bin/true\n" : entry, r.limit);
            ::testing::internal::CaptureStderr();
            const auto got = readWithin<std::string>([&] { return r.read(dir.path); }, at);
            const auto log = ::testing::internal::GetCapturedStderr();
            if (!got) continue;
            if (p == Plant::good) {
                EXPECT_EQ(*got, "Good");
                EXPECT_EQ(log, "");
                continue;
            }
            EXPECT_NE(*got, "Good");
            if (!r.logged) continue;
            EXPECT_NE(log.find("Sweeply: skipped " + at.string() + ": it is "), std::string::npos) << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        }
    }
}

// The checked reading itself: links to a regular file are followed (the desktop keeps its own entries as
// links at times), a missing file is no fault and goes unlogged, and a refused one is told once.
TEST(OutsideFiles, followsLinksToFilesAndTellsARefusalOnce) {
    TempDir dir;
    std::ofstream(dir.path / "real") << "text";
    fs::create_symlink(dir.path / "real", dir.path / "link");
    ::mkfifo((dir.path / "pipe").c_str(), 0600);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(outside::read(dir / "link", 4), "text");
    EXPECT_EQ(outside::read(dir / "real", 3), std::nullopt);
    EXPECT_EQ(outside::read(dir / "missing", 4), std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(outside::read(dir / "pipe", 4), std::nullopt);
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "Sweeply: skipped " + dir / "real" + ": it is larger than 3 bytes\n" +
                       "Sweeply: skipped " + dir / "pipe" + ": it is not a regular file\n");
}
