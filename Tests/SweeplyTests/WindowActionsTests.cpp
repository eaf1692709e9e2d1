#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "App/MacActions.hpp"
#include "Base/Dates.hpp"
#include "Base/Json.hpp"
#include "Base/MainQueue.hpp"
#include "Engine/Engine.hpp"
#include "Model/Config.hpp"
#include "Model/Store.hpp"
#include "ProcessTable.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"
#include "TestChild.hpp"
#include "WindowCloser.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

extern char** environ;

namespace {

pid_t spawn(const char* path, std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto argv = cStrings(args);
    auto envp = cStrings(env);
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid, path, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ok();
}

// A private X display with a window manager, for the whole suite.
class WindowActions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/openbox", X_OK) != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        xvfb = spawn("/usr/bin/Xvfb", {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                       "800x600x24", "-nolisten", "tcp"});
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (xvfb <= 0 || number.empty()) return;
        display = ":" + number;
        wm = spawn("/usr/bin/openbox", {"openbox", "--sm-disable"}, {"DISPLAY=" + *display});
        closer = connectWindowCloser(display).release();
        eventually([] { return closer->canClose(); });
        // The manager is ready once it manages a new window; one started too early may be missed.
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto probe = sweeply::testing::spawnChild("x-close", display);
            if (!probe) break;
            const bool seen = eventually(
                [&] {
                    const auto ws = closer->windowsOf(probe->pid);
                    return ws && !ws->empty();
                },
                1000ms);
            sweeply::testing::reap(*probe);
            if (seen) break;
        }
    }
    static void TearDownTestSuite() {
        delete closer;
        closer = nullptr;
        for (pid_t p : {wm, xvfb}) {
            if (p <= 0) continue;
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
    }
    void TearDown() override {
        if (thief) sweeply::testing::reap(*thief);
    }
    void SetUp() override {
        if (!display) GTEST_SKIP() << "Xvfb or openbox missing";
        ASSERT_TRUE(closer->canClose()) << "the window manager did not come up";
    }

    // A child role's process with its first window, planned as the sampler would.
    // With `behind`, another app's window takes the focus afterwards, as when the user works elsewhere.
    std::optional<std::pair<sweeply::testing::Child, Action>> app(const std::string& role, ActionKind kind,
                                                                  bool behind = true) {
        auto child = sweeply::testing::spawnChild(role, display);
        if (!child) return std::nullopt;
        std::optional<std::uint32_t> id;
        eventually([&] {
            const auto ws = closer->windowsOf(child->pid);
            if (ws && !ws->empty()) id = ws->front().id;
            return id.has_value();
        });
        if (behind && id) {
            thief = sweeply::testing::spawnChild("x-close", display);
            eventually([&] {
                const auto f = closer->focused();
                return thief && f && f->pid == thief->pid;
            });
        }
        Action a{.rule = Rule::window, .kind = kind, .pid = child->pid, .windowID = id};
        a.path = table->executable(child->pid);
        if (auto s = table->stat(child->pid)) a.started = s->started;
        return std::pair{*child, a};
    }

    MacActions actions() {
        return MacActions(control,
                          {.procs = table.get(),
                           .windows = closer,
                           .waits = {.quit = 2, .kill = 1, .poll = 0.02, .settle = 0.5, .sheet = 0.3}});
    }

    static inline std::optional<std::string> display;
    static inline pid_t xvfb = 0, wm = 0;
    static inline WindowCloser* closer = nullptr;
    std::unique_ptr<ProcessTable> table = makeLinuxProcessTable();
    DiskRunControl control;
    std::optional<sweeply::testing::Child> thief;
};

} // namespace

TEST_F(WindowActions, closeRequestEndsAWindowThatAgrees) {
    auto planned = app("x-close", ActionKind::closeWindow);
    ASSERT_TRUE(planned && planned->second.windowID);
    auto [child, action] = *planned;
    auto acts = actions();
    const auto held = table->stat(child.pid);
    ASSERT_TRUE(held);
    ASSERT_GT(held->rss, 0u);
    EXPECT_EQ(action.memory, 0u); // a window action is planned without a figure
    const auto out = acts.closeWindow(action);
    EXPECT_EQ(out.result, "done");
    // The process ended with its window: what it held is what the close freed.
    ASSERT_TRUE(out.memory);
    EXPECT_GE(*out.memory, held->rss / 2);
    EXPECT_LE(*out.memory, held->rss * 2);
    EXPECT_EQ(sweeply::testing::reap(child), 0);
}

TEST_F(WindowActions, aDialogRaisedByTheCloseNeedsTheUser) {
    auto planned = app("x-dialog", ActionKind::closeWindow);
    ASSERT_TRUE(planned && planned->second.windowID);
    auto [child, action] = *planned;
    auto acts = actions();
    EXPECT_EQ(acts.closeWindow(action).result, "needs you: has unsaved changes");
    // The dialog was cancelled and the window stays; the app was never signalled.
    // Structured bindings are captured through an initialiser: clang 14 refuses them in a lambda body.
    EXPECT_TRUE(eventually([&, pid = child.pid] {
        const auto ws = closer->windowsOf(pid);
        return ws && ws->size() == 1;
    }));
    EXPECT_EQ(::kill(child.pid, 0), 0);
    sweeply::testing::reap(child);
}

// The question an app answers a close or a quit with takes the focus; once it is cancelled, the focus goes
// back to the window the user was in, not to the app that asked.
TEST_F(WindowActions, aCancelledQuestionGivesTheFocusBack) {
    struct Case {
        ActionKind kind;
        std::string result;
    };
    const Case cases[] = {
        {ActionKind::closeWindow, "needs you: has unsaved changes"},
        {ActionKind::quitApp, "needs you: did not quit; it asked to save or confirm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        auto planned = app("x-dialog", c.kind);
        ASSERT_TRUE(planned && thief);
        auto [child, action] = *planned;
        const auto user = closer->focused();
        ASSERT_TRUE(user && user->pid == thief->pid);
        auto acts = actions();
        const auto out = c.kind == ActionKind::quitApp ? acts.quitApp(action) : acts.closeWindow(action);
        EXPECT_EQ(out.result, c.result);
        EXPECT_TRUE(eventually([&, pid = child.pid] {
            const auto ws = closer->windowsOf(pid);
            return ws && ws->size() == 1;
        })) << "the question was cancelled";
        const auto now = closer->focused();
        EXPECT_TRUE(now && now->window == user->window)
            << "focus on " << (now ? now->pid : 0) << ", the app is " << child.pid;
        sweeply::testing::reap(child);
        sweeply::testing::reap(*thief);
        thief.reset();
    }
}

TEST_F(WindowActions, quitAsksThroughTheWindows) {
    struct Case {
        const char* role;
        std::string result;
        int endedBy;
    };
    const Case cases[] = {
        {"x-close", "done", 0},
        {"x-dialog", "needs you: did not quit; it asked to save or confirm", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        auto planned = app(c.role, ActionKind::quitApp);
        ASSERT_TRUE(planned);
        auto [child, action] = *planned;
        action.quitNow = true;
        auto acts = actions();
        const auto out = acts.quitApp(action);
        EXPECT_EQ(out.result, c.result);
        if (c.endedBy == 0) {
            EXPECT_EQ(out.undo, action.path);
        }
        if (c.endedBy < 0) {
            EXPECT_EQ(::kill(child.pid, 0), 0) << "an app with a window gets no signal";
        }
        const int ended = sweeply::testing::reap(child);
        if (c.endedBy >= 0) {
            EXPECT_EQ(ended, c.endedBy);
        }
    }
}

TEST_F(WindowActions, recheckedBeforeActing) {
    // Left in front: its window is the focused one and the app the frontmost.
    auto planned = app("x-close", ActionKind::closeWindow, false);
    ASSERT_TRUE(planned);
    auto [child, action] = *planned;
    auto acts = actions();
    ASSERT_TRUE(eventually([&, id = action.windowID] {
        const auto f = closer->focused();
        return f && f->window == id;
    }));
    EXPECT_EQ(acts.closeWindow(action).result, "skipped: in use");
    EXPECT_EQ(acts.quitApp(action).result, "skipped: in use");
    struct Case {
        const char* name;
        std::function<void(Action&)> tweak;
        std::string close, quit;
    };
    const Case cases[] = {
        {"no window id", [](Action& a) { a.windowID.reset(); }, "skipped: app changed or gone",
         "skipped: in use"},
        {"another executable", [](Action& a) { a.path = "/usr/bin/other"; }, "skipped: app changed or gone",
         "skipped: app changed or gone"},
        {"restarted", [](Action& a) { a.started = addSeconds(*a.started, -1); }, "skipped: process changed",
         "skipped: process changed"},
        {"window not among the app's", [](Action& a) { a.windowID = 0x7fffff; },
         "skipped: window gone, or on another workspace", "skipped: in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = action;
        c.tweak(a);
        EXPECT_EQ(acts.closeWindow(a).result, c.close);
        EXPECT_EQ(acts.quitApp(a).result, c.quit);
    }
    EXPECT_EQ(::kill(child.pid, 0), 0);
    sweeply::testing::reap(child);
}

// A run asks an app to quit and the app answers with a question that takes the focus, as a terminal asking
// "Exit?" does. The engine samples the real display and notes the focus as the app does; the question's
// focus is not the user's use, so the failures add up to the block and no fourth question comes.
TEST_F(WindowActions, aQuitQuestionIsAskedThreeTimesAtMost) {
    auto planned = app("x-dialog", ActionKind::quitApp);
    ASSERT_TRUE(planned && thief);
    auto [child, planAction] = *planned;
    const auto path = planAction.path;
    const auto started = planAction.started;
    ASSERT_TRUE(path && started);

    TempDir data;
    Date clock = *parseIso("2025-03-04T09:00:00Z");
    {
        Config c = Config::fresh(clock - std::chrono::hours(48));
        c.limits.appUnused = 60;
        Store{data.path}.save(c, configFile);
        Store{data.path}.save(ScheduleState{.lastWeeklyRun = clock}, scheduleFile);
    }
    const auto me = static_cast<std::uint32_t>(::getuid());
    // What the sampler would see: the asking app and the user's app, with their windows and the focus.
    const auto sample = [&, pid = child.pid, user = thief->pid] {
        Snapshot s;
        s.at = clock;
        s.me = me;
        s.axTrusted = true;
        for (const auto& [p, name] : {std::pair{pid, "Asker"}, {user, "Worker"}}) {
            Proc proc{.pid = p, .ppid = 1, .uid = me, .name = name, .path = table->executable(p)};
            if (const auto st = table->stat(p)) proc.started = st->started;
            s.procs.push_back(proc);
            s.apps.push_back(RunningApp{.pid = p, .bundleID = std::string(name), .name = name});
            for (const auto& w : closer->windowsOf(p).value_or(std::vector<ManagedWindow>{}))
                s.windows.push_back(WindowInfo{.id = w.id, .pid = p, .app = name, .axSeen = true});
        }
        if (const auto f = closer->focused()) {
            s.frontPID = f->pid;
            s.focusedWindow = f->window;
        }
        return s;
    };
    auto acts = actions();
    std::atomic<int> asked = 0;
    const auto execute = [&](std::vector<Action> todo) {
        std::vector<ActionResult> out;
        for (auto& a : todo) {
            const Outcome o = a.kind == ActionKind::quitApp ? (++asked, acts.quitApp(a)) : Outcome::skipped("");
            out.push_back({std::move(a), o.result, o.undo, o.note});
        }
        return out;
    };
    auto queue = std::make_shared<ManualQueue>();
    auto engine = Engine::create(Store{data.path}, [&] { return clock; }, sample, execute,
                                 Calendar::zone("Europe/Berlin"), std::make_shared<DiskRunControl>(), queue);

    for (const auto end = clock + std::chrono::minutes(75); clock < end; clock += std::chrono::minutes(1)) {
        engine->tick();
        if (!engine->running()) continue;
        // The focus is noted while the request waits, as the app's focus watch does; the question holds
        // the focus for a while.
        const Date runAt = clock;
        clock = runAt + std::chrono::seconds(10);
        ASSERT_TRUE(eventually(
            [&] {
                queue->drain();
                if (const auto f = closer->focused()) engine->noteFocus(f->pid, f->window, true);
                return !engine->running();
            },
            30000ms));
        clock = runAt;
    }
    EXPECT_EQ(asked, 3);
    const auto key = "quitApp:" + *path + ":" + std::to_string(child.pid);
    EXPECT_EQ(engine->memory().failures, (std::map<std::string, std::int64_t>{{key, 3}}));
    EXPECT_EQ(::kill(child.pid, 0), 0) << "the app stays";
    sweeply::testing::reap(child);
}
