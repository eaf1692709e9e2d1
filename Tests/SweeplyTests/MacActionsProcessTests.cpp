#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

#include "App/MacActions.hpp"
#include "ProcessTable.hpp"
#include "TestChild.hpp"

using namespace sweeply;
using sweeply::testing::Child;

namespace {

// The live process table, with terminals whose last use the test decides.
class TableWithTerminals final : public ProcessTable {
  public:
    std::map<std::string, std::int64_t> lastUsed;
    std::vector<std::int32_t> pids() const override { return live_->pids(); }
    std::optional<ProcStat> stat(std::int32_t pid) const override { return live_->stat(pid); }
    std::string executable(std::int32_t pid) const override { return live_->executable(pid); }
    std::optional<std::string> workingDirectory(std::int32_t pid) const override {
        return live_->workingDirectory(pid);
    }
    std::vector<std::string> descriptors(std::int32_t pid) const override { return live_->descriptors(pid); }
    TcpTable tcpSockets() const override { return live_->tcpSockets(); }
    std::optional<std::int64_t> terminalLastUsed(const std::string& tty) const override {
        const auto it = lastUsed.find(tty);
        if (it == lastUsed.end()) return std::nullopt;
        return it->second;
    }

  private:
    std::unique_ptr<ProcessTable> live_ = makeLinuxProcessTable();
};

const ActionWaits fast{.quit = 0.5, .kill = 2, .poll = 0.02, .settle = 0, .sheet = 0};
const Date planNow = addSeconds(Date{}, 2'000'000'000);

Action planned(const ProcessTable& table, std::int32_t pid, Rule rule = Rule::background) {
    Action a{.rule = rule, .kind = ActionKind::stopProcess, .pid = pid};
    a.path = table.executable(pid);
    if (auto s = table.stat(pid)) a.started = s->started;
    return a;
}

} // namespace

TEST(MacActionsStopProcess, signalLadderOnRealChildren) {
    struct Case {
        const char* name;
        const char* role;
        Rule rule;
        std::function<void(Action&)> tweak;
        std::string result;
        int endedBy; // the signal that ended the child; 0 while it must still run
    };
    const auto none = [](Action&) {};
    const Case cases[] = {
        {"ends on SIGTERM", "sleep", Rule::background, none, "done", SIGTERM},
        {"ignores SIGTERM, then SIGKILL", "ignore-term", Rule::devServer, none, "done", SIGKILL},
        {"start time changed", "sleep", Rule::background,
         [](Action& a) { a.started = addSeconds(*a.started, -5); }, "skipped: process changed", 0},
        {"within a millisecond is the same start", "sleep", Rule::background,
         [](Action& a) { a.started = addSeconds(*a.started, 0.0005); }, "done", SIGTERM},
        {"no start time is never restarted", "sleep", Rule::background, [](Action& a) { a.started.reset(); },
         "done", SIGTERM},
        {"another executable", "sleep", Rule::background, [](Action& a) { a.path = "/usr/bin/other"; },
         "skipped: process changed or gone", 0},
        {"no recorded path", "sleep", Rule::background, [](Action& a) { a.path.reset(); },
         "skipped: process changed or gone", 0},
        {"session gets SIGHUP without a terminal check", "sleep", Rule::session, none, "done", SIGHUP},
        {"session idle exactly the minimum", "sleep", Rule::session,
         [](Action& a) {
             a.tty = "pts/9";
             a.minIdle = 600;
         },
         "done", SIGHUP},
        {"session terminal used since the plan", "sleep", Rule::session,
         [](Action& a) {
             a.tty = "pts/9";
             a.minIdle = 601;
         },
         "skipped: terminal used since the plan", 0},
        {"session terminal unreadable", "sleep", Rule::session,
         [](Action& a) {
             a.tty = "pts/404";
             a.minIdle = 1;
         },
         "skipped: terminal state unknown", 0},
    };
    TableWithTerminals table;
    table.lastUsed["pts/9"] =
        std::chrono::duration_cast<std::chrono::seconds>(addSeconds(planNow, -600).time_since_epoch())
            .count();
    DiskRunControl control;
    MacActions actions(control, {.procs = &table, .clean = {.now = [] { return planNow; }}, .waits = fast});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = sweeply::testing::spawnChild(c.role);
        ASSERT_TRUE(child);
        auto action = planned(table, child->pid, c.rule);
        ASSERT_TRUE(action.started);
        c.tweak(action);
        EXPECT_EQ(actions.stopProcess(action).result, c.result);
        if (c.endedBy == 0) {
            EXPECT_EQ(::kill(child->pid, 0), 0) << "must not be signalled";
        }
        const int ended = sweeply::testing::reap(*child);
        if (c.endedBy != 0) {
            EXPECT_EQ(ended, c.endedBy);
        }
    }
}

TEST(MacActionsStopProcess, reapedPidIsGoneNotSignalled) {
    auto table = makeLinuxProcessTable();
    DiskRunControl control;
    MacActions actions(control, {.procs = table.get(), .waits = fast});
    const auto child = sweeply::testing::spawnChild("sleep");
    ASSERT_TRUE(child);
    const auto action = planned(*table, child->pid);
    sweeply::testing::reap(*child);
    EXPECT_EQ(actions.stopProcess(action).result, "skipped: process changed or gone");
}

TEST(MacActionsBrowser, repliesMapToOutcomes) {
    struct Scripts final : BrowserScripts {
        std::optional<std::string> reply;
        bool addressable = true;
        std::optional<std::string> closeScript(const BrowserTab&, bool evenShown) override {
            if (!addressable) return std::nullopt;
            return evenShown ? "close shown" : "close";
        }
        std::string closeWindowScript(const std::string&, std::int64_t,
                                      const std::vector<std::string>& urls) override {
            return "window of " + std::to_string(urls.size());
        }
        std::optional<std::string> run(const std::string&, double timeout) override {
            EXPECT_EQ(timeout, 5);
            return reply;
        }
    };
    struct Case {
        std::optional<std::string> reply;
        std::string tab, window;
    };
    const Case cases[] = {
        {std::nullopt, "failed: the browser did not answer", "failed: the browser did not answer"},
        {"closed", "done", "done"},
        {"active", "skipped: shown", "failed: the browser did not answer"},
        {"shown", "failed: the browser did not answer", "skipped: in use"},
        {"asked", "needs you: page asked before closing", "needs you: asked before closing the window"},
        {"gone", "skipped: tab gone", "skipped: window gone"},
        {"changed", "failed: the browser did not answer", "skipped: window changed since the plan"},
        {"Closed", "failed: the browser did not answer", "failed: the browser did not answer"},
    };
    auto table = makeLinuxProcessTable();
    Scripts scripts;
    DiskRunControl control;
    MacActions actions(control, {.procs = table.get(), .browser = &scripts});
    auto action = planned(*table, ::getpid(), Rule::tab);
    action.tab = BrowserTab{.browser = "com.example.browser", .windowID = 7, .url = "https://a.example/"};
    action.windowTabs = std::vector<BrowserTab>{*action.tab};
    for (const auto& c : cases) {
        scripts.reply = c.reply;
        EXPECT_EQ(actions.closeTab(action).result, c.tab) << c.reply.value_or("none");
        EXPECT_EQ(actions.closeBrowserWindow(action).result, c.window) << c.reply.value_or("none");
    }

    struct Check {
        const char* name;
        std::function<void(Action&)> tweak;
        std::string tab, window;
    };
    scripts.reply = "closed";
    const Check checks[] = {
        {"another browser executable", [](Action& a) { a.path = "/opt/other"; },
         "skipped: browser changed or gone", "skipped: browser changed or gone"},
        {"no tab", [](Action& a) { a.tab.reset(); }, "skipped: browser changed or gone",
         "skipped: browser changed or gone"},
        {"no window tab list", [](Action& a) { a.windowTabs.reset(); }, "done",
         "skipped: browser changed or gone"},
        {"browser restarted", [](Action& a) { a.started = addSeconds(*a.started, 1); },
         "skipped: browser restarted", "skipped: browser restarted"},
    };
    for (const auto& c : checks) {
        auto a = action;
        c.tweak(a);
        EXPECT_EQ(actions.closeTab(a).result, c.tab) << c.name;
        EXPECT_EQ(actions.closeBrowserWindow(a).result, c.window) << c.name;
    }
    scripts.addressable = false;
    EXPECT_EQ(actions.closeTab(action).result, "skipped: tab id unknown");
}

TEST(MacActionsBrowser, liveScriptsWithoutTheScriptToolFail) {
    auto table = makeLinuxProcessTable();
    auto scripts = liveBrowserScripts();
    DiskRunControl control;
    MacActions actions(control, {.procs = table.get(), .browser = scripts.get()});
    auto action = planned(*table, ::getpid(), Rule::tab);
    action.tab =
        BrowserTab{.browser = "com.google.Chrome", .windowID = 7, .tabID = "12", .url = "https://a.example/"};
    action.windowTabs = std::vector<BrowserTab>{*action.tab};
    EXPECT_EQ(actions.closeTab(action).result, "failed: the browser did not answer");
    EXPECT_EQ(actions.closeBrowserWindow(action).result, "failed: the browser did not answer");
    action.tab->tabID = "12\" & quit";
    EXPECT_EQ(actions.closeTab(action).result, "skipped: tab id unknown");
}
