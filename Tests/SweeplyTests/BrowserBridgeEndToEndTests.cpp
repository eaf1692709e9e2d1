// The tab bridge with real browsers: Debian's Chromium and Firefox ESR under Xvfb with our extension and
// host, a scratch profile, two windows of loopback pages, and the network limited to loopback. The app's
// reader lists the tabs; a live run with a one-minute tab limit, over the apps and processes this machine
// really shows (Firefox's crash helper included), closes the idle ones through the bridge and logs them;
// reopening a logged tab brings it back in the browser. A tab list over 1 MB is read, a stalled peer of the
// bridge holds up no browser, and Settings › Browsers follows the browser as it connects and quits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "App/LiveStart.hpp"
#include "App/MacActions.hpp"
#include "Browser/BridgeInstall.hpp"
#include "Base/Json.hpp"
#include "Base/MainQueue.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/BrowserBridge.hpp"
#include "Browser/BrowserReader.hpp"
#include "Browser/TabCloser.hpp"
#include "Engine/Engine.hpp"
#include "Engine/Schedule.hpp"
#include "Engine/SystemActions.hpp"
#include "Model/Config.hpp"
#include "DesktopEntries.hpp"
#include "Model/Store.hpp"
#include "Panes/Settings/RulesModel.hpp"
#include "Panes/Windows/ReopenTabs.hpp"
#include "ProcessTable.hpp"
#include "WindowServer.hpp"
#include "Shared/Loopback.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = 90s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

// This test process and everything it starts from here on see only a loopback interface of their own.
std::optional<std::string> enterLoopbackOnlyNetwork() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    } else {
        const auto uid = ::geteuid();
        const auto gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("no user and network namespace: ") + std::strerror(errno);
        // The same ids inside, so that the bridge's peer checks see this user.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                    ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (s >= 0) ::close(s);
    if (!up) return std::string("loopback did not come up");
    return std::nullopt;
}

struct Scratch {
    fs::path path;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "sweeply-browser-e2e-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& log, std::optional<int> fd3 = std::nullopt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (fd3) posix_spawn_file_actions_adddup2(&actions, *fd3, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP); // its own group, so that it ends whole
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> args = argv, envs = env;
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    for (auto& s : envs) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], &actions, &attr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    bool gone = eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 20s);
    if (!gone) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// Serves /<name>.html as a page titled "<name>" on 127.0.0.1.
class PageServer {
  public:
    PageServer() {
        const auto listener = Loopback::listen(32);
        fd_ = listener.fd;
        port_ = listener.port;
        if (port_ == 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name + ".html";
    }
    bool ok() const { return port_ != 0; }

  private:
    void serve() {
        while (true) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string request;
            char buf[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, std::size_t(n));
            }
            std::string path;
            if (request.rfind("GET /", 0) == 0) path = request.substr(5, request.find(' ', 5) - 5);
            std::string response;
            if (path.size() > 5 && path.ends_with(".html")) {
                const auto name = path.substr(0, path.size() - 5);
                const auto body = "<!doctype html><title>" + name + "</title><p>" + name;
                response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
            } else {
                response = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
            }
            [[maybe_unused]] auto n = ::send(c, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Closes through the test's own bridge, one request at a time as the app's closer does.
class BridgeScripts final : public BrowserScripts {
  public:
    explicit BridgeScripts(BrowserBridge& bridge) : bridge_(bridge) {}
    std::optional<std::string> closeScript(const BrowserTab& tab, bool evenShown) override {
        return BrowserReader::closeScript(tab, evenShown);
    }
    std::string closeWindowScript(const std::string& browser, std::int64_t windowID,
                                  const std::vector<std::string>& urls) override {
        return BrowserReader::closeWindowScript(browser, windowID, urls);
    }
    std::optional<std::string> run(const std::string& script, double) override {
        return TabCloser::shared().run(script, [this](const std::string& s, double t) {
            return BrowserReader::bridgeRunner(bridge_, s, t);
        });
    }

  private:
    BrowserBridge& bridge_;
};

struct BrowserSetup {
    std::string id;      // desktop-entry id
    std::string program; // what the desktop entry starts
};

class BrowserBridgeEndToEnd : public ::testing::Test {
  protected:
    Scratch scratch;
    std::optional<PageServer> pages;
    std::optional<BrowserBridge> bridge;
    pid_t xvfb = -1;
    pid_t bus = -1;
    pid_t browser = -1;
    std::vector<std::string> env;
    std::string display;
    fs::path logs;

    void TearDown() override {
        stop(browser);
        stop(xvfb);
        stop(bus);
        if (HasFailure()) {
            for (const auto& f : fs::directory_iterator(logs)) {
                std::ifstream in(f.path());
                std::string text((std::istreambuf_iterator<char>(in)), {});
                if (text.size() > 4000) text = text.substr(text.size() - 4000);
                std::cerr << "--- " << f.path().filename().string() << "\n" << text << "\n";
            }
        }
    }

    // Loopback network, pages, an X server, the bridge; the reason when this machine cannot.
    // A session bus of its own where the browser hands a second start to the running one through it.
    std::optional<std::string> prepare(const std::string& program, bool sessionBus = false) {
        if (!fs::exists(program)) return program + " is not installed (scripts/setup installs it)";
        if (sessionBus && !fs::exists("/usr/bin/dbus-daemon")) return std::string("dbus-daemon is not installed");
        if (!fs::exists("/usr/bin/Xvfb")) return std::string("Xvfb is not installed");
        if (auto why = enterLoopbackOnlyNetwork()) return why;
        logs = scratch.path / "logs";
        fs::create_directories(logs);
        pages.emplace();
        if (!pages->ok()) return std::string("no loopback port");
        const auto runtime = scratch.path / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        const auto home = scratch.path / "home";
        fs::create_directories(home);
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            for (const char* drop : {"DISPLAY=", "HOME=", "XDG_", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="})
                if (entry.rfind(drop, 0) == 0) goto skip;
            env.push_back(entry);
        skip:;
        }
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe");
        xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"}, env,
                     logs / "xvfb.log", fds[1]);
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
        ::close(fds[0]);
        if (xvfb <= 0 || display.empty()) return std::string("Xvfb did not start");
        env.push_back("DISPLAY=:" + display);
        if (sessionBus) {
            const auto socket = scratch.path / "bus";
            bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket.string()},
                        env, logs / "bus.log");
            if (bus <= 0 || !eventually([&] { return fs::exists(socket); }, 30s))
                return std::string("the session bus did not start");
            env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string());
        }

        bridge.emplace(runtime / "sweeply" / "browser-bridge.sock", BrowserBridge::browserOfHost);
        if (!bridge->start()) return std::string("the bridge could not listen");
        return std::nullopt;
    }

    BrowserReader::ReadResult read(const std::string& id) {
        return BrowserReader::read({id}, {id}, [this](const std::string& s, double t) {
            return BrowserReader::bridgeRunner(*bridge, s, t);
        });
    }

    static std::map<std::string, std::string> titles(const std::vector<BrowserTab>& tabs) {
        std::map<std::string, std::string> out;
        for (const auto& t : tabs) out[t.url] = t.title;
        return out;
    }

    static std::size_t windowsOf(const std::vector<BrowserTab>& tabs) {
        std::set<std::int64_t> ids;
        for (const auto& t : tabs) ids.insert(t.windowID);
        return ids.size();
    }

    // The tabs of all six pages, loaded, in two windows.
    BrowserReader::ReadResult waitForPages(const std::string& id) {
        BrowserReader::ReadResult last;
        const bool ready = eventually([&] {
            last = read(id);
            const auto seen = titles(last.tabs);
            if (windowsOf(last.tabs) != 2) return false;
            for (const auto* name : {"a1", "a2", "a3", "b1", "b2", "b3"})
                if (!seen.contains(pages->url(name)) || seen.at(pages->url(name)) != name) return false;
            return true;
        });
        std::string listed;
        for (const auto& t : last.tabs)
            listed += "\n  window " + std::to_string(t.windowID) + " " + t.url + " \"" + t.title + "\"";
        EXPECT_TRUE(ready) << "tabs read:" << listed << "\ndenied: " << last.denied.size();
        return last;
    }

    void openTwoChromiumWindows(const BrowserSetup& b, const fs::path& profile, const std::vector<std::string>& flags) {
        std::vector<std::string> first{b.program};
        first.insert(first.end(), flags.begin(), flags.end());
        for (const auto* n : {"a1", "a2", "a3"}) first.push_back(pages->url(n));
        browser = spawn(first, env, logs / "chromium.log");
        ASSERT_GT(browser, 0);
        ASSERT_TRUE(eventually([&] { return fs::exists(profile / "SingletonSocket"); }));
        std::vector<std::string> second{b.program};
        second.insert(second.end(), flags.begin(), flags.end());
        second.push_back("--new-window");
        for (const auto* n : {"b1", "b2", "b3"}) second.push_back(pages->url(n));
        const pid_t opener = spawn(second, env, logs / "chromium-second.log");
        ASSERT_GT(opener, 0);
        EXPECT_TRUE(eventually([&] { return ::waitpid(opener, nullptr, WNOHANG) == opener; }));
    }

    void openTwoFirefoxWindows(const BrowserSetup& b, const std::vector<std::string>& flags) {
        std::vector<std::string> first{b.program};
        first.insert(first.end(), flags.begin(), flags.end());
        for (const auto* n : {"a1", "a2", "a3"}) first.push_back(pages->url(n));
        browser = spawn(first, env, logs / "firefox.log");
        ASSERT_GT(browser, 0);
        ASSERT_TRUE(eventually([&] { return read(b.id).tabs.size() >= 3; })) << "the extension never answered";
        // Later pages through the running browser (over the session bus), as a user's later starts would,
        // one at a time: each goes to the newest window once the one before it is there.
        const auto listedPage = [&](const char* name) {
            return eventually([&] {
                const auto tabs = read(b.id).tabs;
                return std::any_of(tabs.begin(), tabs.end(),
                                   [&](const BrowserTab& t) { return t.url == pages->url(name); });
            });
        };
        for (const auto* n : {"b1", "b2", "b3"}) {
            std::vector<std::string> more{b.program};
            more.insert(more.end(), flags.begin(), flags.end());
            more.push_back(std::string(n) == "b1" ? "-new-window" : "-new-tab");
            more.push_back(pages->url(n));
            const pid_t opener = spawn(more, env, logs / "firefox-more.log");
            EXPECT_TRUE(eventually([&] { return ::waitpid(opener, nullptr, WNOHANG) == opener; }));
            EXPECT_TRUE(listedPage(n)) << n;
        }
    }

    // The test's browser and what belongs to it on this machine: its process tree, and the crash helper
    // that watches it from a session of its own (its first argument is the process it watches).
    std::set<std::int32_t> browserProcesses(const ProcessTable& procs) const {
        std::map<std::int32_t, std::int32_t> parents;
        for (const auto pid : procs.pids())
            if (const auto st = procs.stat(pid); st && st->uid == ::geteuid()) parents[pid] = st->ppid;
        std::set<std::int32_t> tree{browser};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [pid, parent] : parents)
                if (tree.contains(parent) && tree.insert(pid).second) grew = true;
        }
        std::set<std::int32_t> out = tree;
        for (const auto& [pid, parent] : parents) {
            if (!procs.executable(pid).ends_with("/crashhelper")) continue;
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            std::string program, watched;
            std::getline(in, program, '\0');
            std::getline(in, watched, '\0');
            if (!watched.empty() && watched.find_first_not_of("0123456789") == std::string::npos &&
                tree.contains(std::stoi(watched)))
                out.insert(pid);
        }
        return out;
    }

    // A sample as the app takes it: the running apps found the app's way (desktop entries, the X windows of
    // the test's display), the processes with their parents and programs. Only the test's own browser and
    // what belongs to it are kept, so nothing else on this machine can be planned.
    Snapshot snapshotOf(Date at, const std::vector<BrowserTab>& tabs, const ProcessTable& procs) {
        Snapshot s;
        s.at = at;
        s.me = ::geteuid();
        s.axTrusted = true;
        const auto mine = browserProcesses(procs);
        for (const auto pid : mine) {
            const auto stat = procs.stat(pid);
            if (!stat) continue;
            s.procs.push_back(Proc{.pid = pid,
                                   .ppid = stat->ppid,
                                   .uid = stat->uid,
                                   .name = stat->name,
                                   .path = procs.executable(pid),
                                   .started = stat->started});
        }
        const auto server = connectX11(":" + display);
        const auto ids = AppIdentity::load((scratch.path / "home").string());
        for (auto& a : runningApps(*server, procs, ids, ::getpid(), ::geteuid()))
            if (mine.contains(a.pid)) s.apps.push_back(std::move(a));
        s.frontPID = browser; // the user looks at the browser's front window the whole time
        s.tabs = tabs;
        return s;
    }

    // Two samples a few minutes apart with a one-minute tab limit, then a run: the idle tabs close.
    void closeIdleTabsAndReopenOne(const BrowserSetup& b, const std::vector<std::string>& launchFlags) {
        Date clock = std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
        const Store store{scratch.path / "data"};
        auto config = Config::fresh(clock - 48h);
        config.limits.tabIdle = 60;
        config.browsers = {b.id};
        store.save(config, configFile);
        store.save(ScheduleState{.lastWeeklyRun = clock - 1h}, scheduleFile);
        auto queue = std::make_shared<ManualQueue>();
        auto control = std::make_shared<DiskRunControl>();
        std::shared_ptr<const ProcessTable> procs = makeLinuxProcessTable();
        auto scripts = std::make_shared<BridgeScripts>(*bridge);
        auto execute = [control, procs, scripts](std::vector<Action> actions) {
            MacActions machine(*control, MacActions::Deps{procs.get(), nullptr, scripts.get(), {}, {}});
            return Executor::run(actions, machine);
        };
        // No user given: the engine acts even where the test runs as root (where the app only records).
        auto engine = Engine::create(store, [&] { return clock; }, [] { return Snapshot{}; }, execute,
                                     Calendar::zone("UTC"), control, queue);
        const auto before = waitForPages(b.id);
        const auto first = snapshotOf(clock, before.tabs, *procs);
        // The browser is one app, by its own program, whatever else runs from its folder.
        std::vector<std::string> apps;
        for (const auto& a : first.apps) apps.push_back(a.bundleID.value_or("?") + " " + std::to_string(a.pid));
        EXPECT_EQ(apps, std::vector<std::string>{b.id + " " + std::to_string(browser)});
        engine->tick(first);
        clock += 3min;
        engine->tick(snapshotOf(clock, read(b.id).tabs, *procs));
        bool finished = false;
        engine->runNow([&](const std::vector<RunRecord>&) { finished = true; });
        ASSERT_TRUE(eventually([&] {
            queue->drain();
            return finished && !engine->running();
        }));
        // Closing most of what is open is held for the user, who confirms it here.
        if (engine->held()) {
            finished = false;
            engine->confirmHeld([&](const std::vector<ActionResult>& results) {
                for (const auto& r : results)
                    if (!r.done()) ADD_FAILURE() << r.result << " " << r.note.value_or("") << " " << r.action.target;
                finished = true;
            });
            ASSERT_TRUE(eventually([&] {
                queue->drain();
                return finished && !engine->running();
            }));
        }

        // Every tab but the one in view was idle; each closed one is gone from the browser and logged.
        std::set<std::string> closed;
        for (const auto& t : engine->closedTabs()) closed.insert(t.url);
        std::set<std::string> shown;
        for (const auto& t : before.tabs)
            if (t.active && t.front) shown.insert(t.url);
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_GE(closed.size(), 4u) << "closed " << closed.size() << " of " << before.tabs.size();
        for (const auto& url : shown) EXPECT_FALSE(closed.contains(url));
        std::vector<BrowserTab> after;
        ASSERT_TRUE(eventually([&] {
            after = read(b.id).tabs;
            return std::none_of(after.begin(), after.end(), [&](const BrowserTab& t) { return closed.contains(t.url); });
        })) << "closed tabs still open";
        ASSERT_FALSE(engine->closedTabs().empty());

        // Reopening one closed tab starts the browser's program with its address, which the running
        // browser opens.
        // The window closed whole (every tab of the second window was idle) and one tab closed on its own.
        std::map<std::string, std::vector<ClosedTab>> groups;
        for (const auto& t : engine->closedTabs())
            if (t.group) groups[*t.group].push_back(t);
        const auto whole = std::find_if(groups.begin(), groups.end(), [](const auto& g) { return g.second.size() >= 2; });
        ASSERT_NE(whole, groups.end()) << "no window was closed whole";
        const auto single = std::find_if(engine->closedTabs().begin(), engine->closedTabs().end(), [&](const ClosedTab& t) {
            return !t.group || t.group != whole->first;
        });
        ASSERT_NE(single, engine->closedTabs().end()) << "no tab was closed on its own";
        const auto again = *single;
        std::vector<pid_t> launched;
        ReopenWorkspace ws;
        ws.application = [&](const std::string& id) -> std::optional<std::string> {
            return id == b.id ? std::optional(b.program) : std::nullopt;
        };
        ws.knownProfiles = [](const std::string&) { return BrowserProfiles::Names{}; };
        ws.launch = [&](const std::string& program, const std::vector<std::string>& args) {
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), launchFlags.begin(), launchFlags.end());
            argv.insert(argv.end(), args.begin(), args.end());
            const auto pid = spawn(argv, env, logs / "reopen.log");
            if (pid > 0) launched.push_back(pid);
            return pid > 0;
        };
        const auto report = ClosedTabsSection::restore({again}, ws);
        EXPECT_FALSE(report.failed) << report.text;
        EXPECT_TRUE(eventually([&] {
            const auto now = read(b.id).tabs;
            return std::any_of(now.begin(), now.end(), [&](const BrowserTab& t) { return t.url == again.url; });
        })) << "not reopened: " << again.url;

        // The window comes back as a window of its own, in either browser.
        std::set<std::int64_t> windowsBefore;
        for (const auto& t : read(b.id).tabs) windowsBefore.insert(t.windowID);
        std::set<std::string> urls;
        for (const auto& t : whole->second) urls.insert(t.url);
        const auto back = ClosedTabsSection::restoreWindow(whole->second, ws);
        EXPECT_FALSE(back.failed) << back.text;
        std::set<std::int64_t> into;
        EXPECT_TRUE(eventually([&] {
            into.clear();
            std::set<std::string> found;
            for (const auto& t : read(b.id).tabs)
                if (urls.contains(t.url)) {
                    into.insert(t.windowID);
                    found.insert(t.url);
                }
            return found == urls;
        })) << "window not restored";
        EXPECT_EQ(into.size(), 1u);
        for (const auto id : into) EXPECT_FALSE(windowsBefore.contains(id)) << "restored into an existing window";
        for (auto pid : launched) {
            eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 30s);
        }
    }
};

} // namespace

namespace {

// Chromium with a scratch profile, window 1 from the first start and window 2 from a second start, as a
// user's second start would. With `ownBridge` the profile carries our host manifest and the extension
// is loaded from the build; without, only what scripts/setup installed machine-wide is used.
std::vector<std::string> startChromium(const fs::path& profile, bool ownBridge) {
    std::vector<std::string> flags{"--user-data-dir=" + profile.string(), "--no-first-run",
                                   "--no-default-browser-check", "--password-store=basic", "--disable-gpu"};
    if (ownBridge) {
        const auto hosts = profile / "NativeMessagingHosts";
        fs::create_directories(hosts);
        std::ofstream(hosts / (std::string(BridgeWire::hostName) + ".json"))
            << R"({"name":")" << BridgeWire::hostName << R"(","description":"Sweeply tab bridge","path":")"
            << SWEEPLY_BROWSER_HOST << R"(","type":"stdio","allowed_origins":["chrome-extension://)"
            << BridgeWire::chromiumExtensionID << R"(/"]})";
        flags.push_back("--load-extension=" + std::string(SWEEPLY_BROWSER_EXTENSION) + "/chromium");
    }
    if (::geteuid() == 0) flags.push_back("--no-sandbox");
    return flags;
}

} // namespace

TEST_F(BrowserBridgeEndToEnd, chromium) {
    const BrowserSetup b{"chromium", "/usr/bin/chromium"};
    if (auto why = prepare(b.program)) GTEST_SKIP() << *why;
    const auto profile = scratch.path / "chromium-profile";
    const auto flags = startChromium(profile, true);
    openTwoChromiumWindows(b, profile, flags);
    const auto listed = waitForPages(b.id);
    EXPECT_EQ(listed.denied, std::vector<std::string>{});
    EXPECT_FALSE(listed.windows.empty());
    for (const auto& w : listed.windows) EXPECT_GT(w.frame.width, 0);
    closeIdleTabsAndReopenOne(b, flags);
}

namespace {

std::string statusOf(BrowserBridge& bridge, const std::function<bool()>& running) {
    const auto probe = BridgeInstall::linkProbe(bridge, {"/x/chromium", "/x/tab-bridge.xpi", false, false},
                                                [running](const std::string&) { return running(); });
    const auto rows = Rules::browserRows({"chromium"}, {"chromium"}, probe);
    return rows.empty() ? std::string() : rows[0].status + ": " + rows[0].step;
}

} // namespace

// Ten tabs whose addresses add up to over 1 MB are read whole; a same-user peer that starts a frame and
// holds its connection blinds no reading; Settings › Browsers follows the browser as it connects and quits.
TEST_F(BrowserBridgeEndToEnd, chromiumLongListsStalledPeersAndSettings) {
    const BrowserSetup b{"chromium", "/usr/bin/chromium"};
    if (auto why = prepare(b.program)) GTEST_SKIP() << *why;
    const auto alive = [&] { return browser > 0 && ::kill(browser, 0) == 0; };
    const std::string notRunning = "Not connected: Open Chromium, then in it open chrome://extensions";
    EXPECT_EQ(statusOf(*bridge, alive).rfind(notRunning, 0), 0u) << statusOf(*bridge, alive);

    const auto profile = scratch.path / "chromium-profile";
    auto args = startChromium(profile, true);
    args.insert(args.begin(), b.program);
    std::set<std::string> long_;
    for (int i = 0; i < 10; ++i) {
        const auto url = pages->url("long" + std::to_string(i)) + "?q=" + std::string(110 * 1024, char('a' + i));
        long_.insert(url);
        args.push_back(url);
    }
    browser = spawn(args, env, logs / "chromium.log");
    ASSERT_GT(browser, 0);
    EXPECT_TRUE(eventually([&] { return statusOf(*bridge, alive) == "Connected: "; })) << statusOf(*bridge, alive);

    const auto readLong = [&] {
        std::size_t bytes = 0, found = 0;
        for (const auto& t : read(b.id).tabs) {
            bytes += t.url.size();
            found += long_.contains(t.url) ? 1 : 0;
        }
        return std::pair{found, bytes};
    };
    std::pair<std::size_t, std::size_t> got;
    EXPECT_TRUE(eventually([&] { return (got = readLong()).first == long_.size(); }))
        << got.first << " of " << long_.size() << " long tabs read";
    EXPECT_GT(got.second, std::size_t(1024 * 1024));
    EXPECT_FALSE(bridge->refusal(b.id));

    // A peer of this user that sends a frame header and holds on: every read still answers, until the
    // bridge drops the peer at the frame's deadline.
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, bridge->socketPath().c_str());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto header = BridgeWire::frame(std::string(4096, 'x')).substr(0, 8);
    ASSERT_EQ(::write(stalled, header.data(), header.size()), 8);
    // A loaded machine may let a single read run out of time; a blinded bridge answers none at all.
    int reads = 0, whole = 0;
    char c;
    const bool dropped = eventually([&] {
        ++reads;
        if (readLong().first == long_.size()) ++whole;
        return ::recv(stalled, &c, 1, MSG_DONTWAIT) == 0;
    }, 60s);
    EXPECT_TRUE(dropped);
    EXPECT_GE(whole, 1) << "no whole read in " << reads << " while a peer stalled";
    ::close(stalled);

    stop(browser);
    EXPECT_TRUE(eventually([&] { return statusOf(*bridge, alive).rfind(notRunning, 0) == 0; }))
        << statusOf(*bridge, alive);
}

// What scripts/setup installs connects Debian's Chromium with no step by the user.
TEST_F(BrowserBridgeEndToEnd, chromiumMachineWide) {
    const BrowserSetup b{"chromium", "/usr/bin/chromium"};
    for (const auto* part : {"/usr/share/chromium/extensions/sweeply-tab-bridge/manifest.json",
                             "/etc/chromium/native-messaging-hosts/sweeply_tab_bridge.json",
                             "/usr/local/lib/sweeply/sweeply-browser-host"})
        if (!fs::exists(part)) GTEST_SKIP() << part << " is missing: scripts/setup installs the bridge";
    if (auto why = prepare(b.program)) GTEST_SKIP() << *why;
    const auto profile = scratch.path / "chromium-profile";
    openTwoChromiumWindows(b, profile, startChromium(profile, false));
    EXPECT_EQ(waitForPages(b.id).denied, std::vector<std::string>{});
}

namespace {

// Firefox ESR with a scratch profile. With `ownBridge` our host manifest is in the scratch home and the
// add-on is dropped into the profile, which lets an unsigned one run without a click; without, only
// what scripts/setup installed machine-wide is used.
std::vector<std::string> startFirefox(const fs::path& home, const fs::path& profile, bool ownBridge) {
    fs::create_directories(profile / "extensions");
    if (ownBridge) {
        const auto hosts = home / ".mozilla" / "native-messaging-hosts";
        fs::create_directories(hosts);
        std::ofstream(hosts / (std::string(BridgeWire::hostName) + ".json"))
            << R"({"name":")" << BridgeWire::hostName << R"(","description":"Sweeply tab bridge","path":")"
            << SWEEPLY_BROWSER_HOST << R"(","type":"stdio","allowed_extensions":[")"
            << BridgeWire::firefoxExtensionID << R"("]})";
        fs::copy_file(std::string(SWEEPLY_BROWSER_EXTENSION) + "/firefox/tab-bridge.xpi",
                      profile / "extensions" / (std::string(BridgeWire::firefoxExtensionID) + ".xpi"));
    }
    std::ofstream(profile / "user.js") << (ownBridge ? R"(user_pref("xpinstall.signatures.required", false);
user_pref("extensions.autoDisableScopes", 0);
)" : "") << R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.sessionstore.resume_from_crash", false);
)";
    return {"-profile", profile.string()};
}

} // namespace

TEST_F(BrowserBridgeEndToEnd, firefoxEsr) {
    const BrowserSetup b{"firefox-esr", "/usr/bin/firefox-esr"};
    if (auto why = prepare(b.program, true)) GTEST_SKIP() << *why;
    const auto flags = startFirefox(scratch.path / "home", scratch.path / "firefox-profile", true);
    openTwoFirefoxWindows(b, flags);
    // Firefox starts its crash helper from its own folder, in a session of its own, as Debian ships it;
    // the live run below meets it in its sample.
    const auto procs = makeLinuxProcessTable();
    EXPECT_TRUE(eventually([&] {
        for (const auto pid : browserProcesses(*procs))
            if (procs->executable(pid).ends_with("/crashhelper")) return true;
        return false;
    }, 30s)) << "no crash helper";
    const auto listed = waitForPages(b.id);
    EXPECT_EQ(listed.denied, std::vector<std::string>{});
    closeIdleTabsAndReopenOne(b, flags);
}

// What scripts/setup installs connects Debian's Firefox ESR with no step by the user.
TEST_F(BrowserBridgeEndToEnd, firefoxEsrMachineWide) {
    const BrowserSetup b{"firefox-esr", "/usr/bin/firefox-esr"};
    for (const auto* part : {"/usr/lib/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/tab-bridge@sweeply.example.xpi",
                             "/usr/lib/mozilla/native-messaging-hosts/sweeply_tab_bridge.json",
                             "/usr/local/lib/sweeply/sweeply-browser-host"})
        if (!fs::exists(part)) GTEST_SKIP() << part << " is missing: scripts/setup installs the bridge";
    if (auto why = prepare(b.program, true)) GTEST_SKIP() << *why;
    openTwoFirefoxWindows(b, startFirefox(scratch.path / "home", scratch.path / "firefox-profile", false));
    EXPECT_EQ(waitForPages(b.id).denied, std::vector<std::string>{});
}
