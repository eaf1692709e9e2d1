#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Model/Memory.hpp"

using namespace sweeply;

namespace {

const Date t0 = dateFromSeconds(1'700'000'000);
Date at(double s) {
    return addSeconds(t0, s);
}

Action stop(std::int32_t pid, std::string path, Rule rule = Rule::background) {
    return Action{.rule = rule, .kind = ActionKind::stopProcess, .pid = pid, .target = "node", .path = path};
}

Action cleanup(std::optional<DiskRule> rule) {
    return Action{.rule = Rule::disk,
                  .kind = ActionKind::cleanDisk,
                  .target = "Caches",
                  .path = "Caches",
                  .disk = DiskJob{.rule = rule}};
}

ActionResult result(Action a, std::string text, std::optional<std::string> note = std::nullopt) {
    return ActionResult{.action = std::move(a), .result = std::move(text), .note = std::move(note)};
}

Proc proc(std::string path, std::int32_t ppid, std::optional<Date> started) {
    return Proc{.pid = 77, .ppid = ppid, .name = "p", .path = std::move(path), .started = started};
}

} // namespace

TEST(MemoryKeys, itemKeyAndIdentityPerKind) {
    const BrowserTab tab{.browser = "com.example.B", .windowID = 4, .tabID = "9", .url = "https://x/"};
    struct Case {
        Action action;
        std::string key, identity;
    };
    const Case cases[] = {
        {stop(4711, "/usr/local/bin/node"), "stopProcess:/usr/local/bin/node:4711",
         "stopProcess:/usr/local/bin/node"},
        {{.kind = ActionKind::closeWindow, .target = "Preview"},
         "closeWindow:Preview:0",
         "closeWindow:Preview"},
        {{.kind = ActionKind::closeWindow, .pid = 3, .windowID = 88, .target = "Preview", .path = "/P"},
         "closeWindow:/P:88",
         "closeWindow:/P"},
        {{.kind = ActionKind::quitApp, .pid = 12, .target = "Mail"}, "quitApp:Mail:12", "quitApp:Mail"},
        {{.kind = ActionKind::closeTab, .target = "Page", .path = "/B", .tab = tab},
         "closeTab:/B:com.example.B:9:https://x/",
         "closeTab:/B"},
        {{.kind = ActionKind::closeTab, .target = "Page"}, "closeTab:Page:Page", "closeTab:Page"},
        {{.kind = ActionKind::closeBrowserWindow, .target = "W", .path = "/B", .tab = tab},
         "closeBrowserWindow:/B:com.example.B:4",
         "closeBrowserWindow:/B"},
        {{.kind = ActionKind::closeBrowserWindow, .target = "W"},
         "closeBrowserWindow:W:W",
         "closeBrowserWindow:W"},
        {cleanup(DiskRule::caches), "cleanDisk:Caches:caches", "cleanDisk:Caches"},
        {cleanup(std::nullopt), "cleanDisk:Caches:picked", "cleanDisk:Caches"},
        {{.kind = ActionKind::cleanDisk, .target = "Files"}, "cleanDisk:Files:picked", "cleanDisk:Files"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Memory::itemKey(c.action), c.key);
        EXPECT_EQ(Memory::identity(c.action), c.identity);
    }
}

TEST(MemoryRecord, countsFailuresAndLearnsSuccesses) {
    const Action a = stop(10, "/bin/a"), b = stop(20, "/bin/b");
    const auto ka = Memory::itemKey(a), kb = Memory::itemKey(b);
    using Counts = std::map<std::string, std::int64_t>;
    using Targets = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::vector<ActionResult> results;
        Counts failures; // starting from a failed once with the target "old"
        Targets targets;
        bool knowsA;
    };
    const Case cases[] = {
        {"done resets", {result(a, "done")}, {}, {}, true},
        {"done and failed in one run count the failure",
         {result(a, "done"), result(a, "failed: x")},
         {{ka, 2}},
         {{ka, "node"}},
         true},
        {"two failures in one run count once",
         {result(a, "failed: x"), result(a, "failed: y")},
         {{ka, 2}},
         {{ka, "node"}},
         false},
        {"needs you counts like a failure",
         {result(a, "needs you: allow")},
         {{ka, 2}},
         {{ka, "node"}},
         false},
        {"skipped changes nothing", {result(a, "skipped: in use")}, {{ka, 1}}, {{ka, "old"}}, false},
        {"would run and held change nothing",
         {result(a, "would run"), result(a, "held")},
         {{ka, 1}},
         {{ka, "old"}},
         false},
        {"another item starts at one",
         {result(b, "failed: x")},
         {{ka, 1}, {kb, 1}},
         {{ka, "old"}, {kb, "node"}},
         false},
    };
    for (const auto& c : cases) {
        Memory m;
        m.failures = {{ka, 1}};
        m.failureTargets = {{ka, "old"}};
        m.record(c.results, at(0));
        EXPECT_EQ(m.failures, c.failures) << c.name;
        EXPECT_EQ(m.failureTargets, c.targets) << c.name;
        EXPECT_EQ(m.known.contains("stopProcess:/bin/a"), c.knowsA) << c.name;
    }
}

TEST(MemoryRecord, killsAndCleanups) {
    struct Case {
        const char* name;
        ActionResult result;
        std::map<std::string, Date> kills, cleaned;
    };
    const Case cases[] = {
        {"stopped process", result(stop(1, "/bin/a"), "done"), {{"/bin/a", at(0)}}, {}},
        {"a terminal session adds no kill", result(stop(1, "/bin/a", Rule::session), "done"), {}, {}},
        {"failed stop adds no kill", result(stop(1, "/bin/a"), "failed: x"), {}, {}},
        {"quit adds no kill", result({.kind = ActionKind::quitApp, .path = "/bin/a"}, "done"), {}, {}},
        {"cleanup", result(cleanup(DiskRule::caches), "done"), {}, {{"caches", at(0)}}},
        {"cleanup stopped part way",
         result(cleanup(DiskRule::caches), "done", "stopped after 3 of 9"),
         {},
         {}},
        {"picked files", result(cleanup(std::nullopt), "done"), {}, {}},
    };
    for (const auto& c : cases) {
        Memory m;
        m.record({c.result}, at(0));
        EXPECT_EQ(m.kills, c.kills) << c.name;
        EXPECT_EQ(m.cleaned, c.cleaned) << c.name;
    }
}

TEST(MemoryObserve, respawnWithinTheKillWindow) {
    struct Case {
        const char* name;
        double snapshotAt;
        Proc proc;
        bool respawning, killKept;
    };
    const Case cases[] = {
        {"started after the kill", 60, proc("/bin/a", 1, at(1)), true, false},
        {"started exactly at the kill", 60, proc("/bin/a", 1, at(0)), false, true},
        {"parent is not pid 1", 60, proc("/bin/a", 50, at(1)), false, true},
        {"start time unknown", 60, proc("/bin/a", 1, std::nullopt), false, true},
        {"other path", 60, proc("/bin/b", 1, at(1)), false, true},
        {"at 300 s still watched", 300, proc("/bin/a", 1, at(1)), true, false},
        {"after 300 s expired", 301, proc("/bin/a", 1, at(1)), false, false},
    };
    for (const auto& c : cases) {
        Memory m;
        m.kills = {{"/bin/a", at(0)}};
        Snapshot s{.at = at(c.snapshotAt)};
        s.procs = {c.proc};
        m.observe(s);
        EXPECT_EQ(m.respawning.contains("/bin/a"), c.respawning) << c.name;
        EXPECT_EQ(m.kills.contains("/bin/a"), c.killKept) << c.name;
    }
}

// Who restarts a stopped program: init, the user's service manager (a subreaper), or the program's own
// parent (a panel restarting its plugin, a session manager). Any other parent means it was started anew.
TEST(MemoryObserve, respawnParents) {
    constexpr std::int32_t panel = 40, manager = 41, shell = 42;
    const Proc parents[] = {
        Proc{.pid = panel,
             .ppid = 1,
             .uid = 1000,
             .name = "xfce4-panel",
             .path = "/usr/bin/xfce4-panel",
             .started = at(-900)},
        Proc{.pid = manager,
             .ppid = 1,
             .uid = 1000,
             .name = "systemd",
             .path = "/usr/lib/systemd/systemd",
             .started = at(-900),
             .cgroup = "/user.slice/user-1000.slice/user@1000.service/init.scope"},
        Proc{.pid = shell,
             .ppid = 1,
             .uid = 1000,
             .name = "bash",
             .path = "/usr/bin/bash",
             .started = at(-900)},
    };
    struct Case {
        const char* name;
        std::int32_t stoppedUnder; // the stopped process's parent in the sample the run was planned from
        std::int32_t cameBackUnder;
        bool respawning;
        std::optional<Proc> parentNow; // replaces that parent in the later sample
    };
    const Case cases[] = {
        {"init", panel, 1, true},
        {"the user's service manager", panel, manager, true},
        {"the same parent", panel, panel, true},
        {"the same parent, stopped under a shell", shell, shell, true},
        {"another parent", panel, shell, false},
        {"a subreaper known only by name", panel, 43, true,
         Proc{.pid = 43, .ppid = 1, .uid = 1000, .name = "systemd", .started = at(-900)}},
        {"a service manager's child is no service manager", panel, 44, false,
         Proc{.pid = 44,
              .ppid = manager,
              .uid = 1000,
              .name = "dbus-daemon",
              .started = at(-900),
              .cgroup = "/user.slice/user-1000.slice/user@1000.service/app.slice/dbus.service"}},
        {"the parent's pid now belongs to a process started after the kill", panel, panel, false,
         Proc{.pid = panel,
              .ppid = 1,
              .uid = 1000,
              .name = "other",
              .path = "/usr/bin/other",
              .started = at(5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot planned{.at = at(-1)};
        planned.procs.assign(std::begin(parents), std::end(parents));
        Proc stopped = proc("/usr/lib/plugin", c.stoppedUnder, at(-600));
        stopped.pid = 70;
        planned.procs.push_back(stopped);
        Action a = stop(70, "/usr/lib/plugin");
        a.started = stopped.started;
        Memory m;
        m.record({result(a, "done")}, at(0), &planned);
        // Kept across a save in between.
        m = *decodeJson<Memory>(encodeRecord(m));

        Snapshot later{.at = at(30)};
        later.procs.assign(std::begin(parents), std::end(parents));
        if (c.parentNow) {
            std::erase_if(later.procs, [&](const Proc& p) { return p.pid == c.parentNow->pid; });
            later.procs.push_back(*c.parentNow);
        }
        later.procs.push_back(proc("/usr/lib/plugin", c.cameBackUnder, at(10)));
        m.observe(later);
        EXPECT_EQ(m.respawning.contains("/usr/lib/plugin"), c.respawning);
        EXPECT_EQ(m.kills.contains("/usr/lib/plugin"), !c.respawning);
        EXPECT_EQ(m.killParents.contains("/usr/lib/plugin"), !c.respawning);
    }
}

// A file written by a build that did not know the parents still tells respawns under init, and what this
// build writes reads in one that does not know them.
TEST(MemoryObserve, killsWithoutAParentStillSeeInitAndSubreapers) {
    const auto old = decodeJson<Memory>(R"({"kills":{"/bin/a":"2023-11-14T22:13:20Z"}})");
    ASSERT_TRUE(old);
    ASSERT_EQ(old->kills.at("/bin/a"), t0);
    for (const auto& [ppid, respawn] : {std::pair{1, true}, {50, false}}) {
        Memory m = *old;
        Snapshot s{.at = at(60)};
        s.procs = {Proc{.pid = 50, .ppid = 1, .name = "panel", .started = at(-100)},
                   proc("/bin/a", ppid, at(1))};
        m.observe(s);
        EXPECT_EQ(m.respawning.contains("/bin/a"), respawn) << ppid;
    }
    Memory m;
    m.kills = {{"/bin/a", t0}};
    m.killParents = {{"/bin/a", 50}};
    const auto written = Json::parse(encodeRecord(m));
    EXPECT_EQ(written.at("killParents"), Json::parse(R"({"/bin/a":50})"));
    // Every key an older build reads keeps its type and meaning.
    for (const char* key : {"known", "failures", "failureTargets", "kills", "respawning", "cleaned"})
        EXPECT_TRUE(written.contains(key)) << key;
    EXPECT_EQ(written.at("kills"), Json::parse(R"({"/bin/a":"2023-11-14T22:13:20Z"})"));
}

TEST(MemoryBlocks, afterThreeFailuresOrARespawn) {
    const Action a = stop(10, "/bin/a");
    Memory m;
    m.failures[Memory::itemKey(a)] = 2;
    EXPECT_FALSE(m.blocks(a));
    m.record({result(a, "failed: x")}, at(0));
    EXPECT_TRUE(m.blocks(a));
    EXPECT_FALSE(m.blocks(stop(11, "/bin/a"))); // another pid is another item

    Memory r;
    r.respawning = {"/bin/a"};
    EXPECT_TRUE(r.blocks(a));
    EXPECT_FALSE(r.blocks({.kind = ActionKind::quitApp, .pid = 10, .path = "/bin/a"}));
    EXPECT_FALSE(r.blocks(stop(10, "/bin/b")));
}

TEST(MemoryForget, keepsOnlyListedFailureCounts) {
    Memory m;
    m.known = {"k"};
    m.failures = {{"a", 1}, {"b", 3}};
    m.failureTargets = {{"a", "A"}, {"b", "B"}};
    m.respawning = {"/bin/x"};
    Memory kept = m;
    kept.forget({"b", "c"});
    EXPECT_EQ(kept.failures, (std::map<std::string, std::int64_t>{{"b", 3}}));
    EXPECT_EQ(kept.failureTargets, (std::map<std::string, std::string>{{"b", "B"}}));
    m.forget({});
    EXPECT_TRUE(m.failures.empty() && m.failureTargets.empty());
    EXPECT_EQ(m.known, std::set<std::string>{"k"});
    EXPECT_EQ(m.respawning, std::set<std::string>{"/bin/x"});
}

TEST(MemoryJson, documentForm) {
    Memory m;
    m.known = {"stopProcess:/bin/a"};
    m.failures = {{"k", 3}};
    m.failureTargets = {{"k", "node"}};
    m.kills = {{"/bin/a", at(0)}};
    m.respawning = {"/bin/b"};
    m.cleaned = {{"caches", at(-60)}};
    EXPECT_EQ(decodeJson<Memory>(encodeRecord(m)), m);
    EXPECT_EQ(encodeRecord(Memory()),
              R"({"cleaned":{},"failureTargets":{},"failures":{},"kills":{},"known":[],"respawning":[]})");
    EXPECT_EQ(decodeJson<Memory>("{}"), Memory());
    for (const char* bad : {R"({"failures":"x"})", R"({"known":{}})", R"({"kills":{"/a":"yesterday"}})",
                            R"({"failures":{"k":1.5}})", "[]"})
        EXPECT_FALSE(decodeJson<Memory>(bad)) << bad;
}
