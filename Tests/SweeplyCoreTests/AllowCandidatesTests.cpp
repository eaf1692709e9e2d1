#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Model/AllowCandidates.hpp"
#include "Model/ProtectedSummary.hpp"
#include "Records/InstalledApp.hpp"

using namespace sweeply;

namespace {

Proc proc(std::int32_t pid, std::string name, std::string path, std::uint64_t rss = 0,
          std::uint32_t uid = 501, std::int32_t ppid = 1, std::optional<std::string> tty = std::nullopt) {
    return Proc{.pid = pid,
                .ppid = ppid,
                .uid = uid,
                .name = std::move(name),
                .path = std::move(path),
                .tty = tty,
                .rss = rss};
}

std::vector<std::string> values(const std::vector<AllowCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.value);
    return out;
}

} // namespace

TEST(ProtectedSummaryRows, groupsByGuardReason) {
    Snapshot quiet{.me = 501};
    quiet.procs = {proc(10, "node", "/opt/node")};
    EXPECT_EQ(ProtectedSummary::rows(quiet), (std::vector<ProtectedRow>{{ProtectedRow::Kind::core, 0, {}},
                                                                        {ProtectedRow::Kind::inUse, 0, {}}}));

    Snapshot s{.me = 501, .frontPID = 40};
    s.apps = {RunningApp{.pid = 30, .name = "Editor", .bundlePath = "/Applications/Editor.app"}};
    const auto service = [](Proc p, std::string unit) {
        p.cgroup = "/system.slice/" + unit;
        return p;
    };
    s.procs = {service(proc(1, "P", "/usr/a", 50), "a.service"),
               service(proc(2, "Q", "/usr/b", 40), "b.service"),
               service(proc(3, "P", "/usr/c", 30), "c.service"),
               service(proc(4, "R", "/sbin/d", 20), "d.service"),
               service(proc(5, "S", "/bin/e", 10), "e.service"),
               proc(13, "python3", "/usr/bin/python3", 60), // the user's own: judged by the rules
               proc(6, "pipewire", "/opt/pipewire"),
               proc(7, "root", "/opt/x", 0, 0),
               proc(8, "nopath", ""),
               proc(9, "Editor Helper", "/Applications/Editor.app/Contents/H", 0, 501, 30), // started by Editor
               proc(40, "Front", "/opt/front"),
               proc(12, "free", "/opt/free")};
    const auto rows = ProtectedSummary::rows(s);
    using K = ProtectedRow::Kind;
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (ProtectedRow{K::otherUsers, 1, {"root"}}));
    EXPECT_EQ(rows[1], (ProtectedRow{K::system, 5, {"P", "Q", "R"}}));
    EXPECT_EQ(rows[2], (ProtectedRow{K::core, 1, {"pipewire"}}));
    EXPECT_EQ(rows[3], (ProtectedRow{K::helpers, 1, {"Editor Helper"}}));
    EXPECT_EQ(rows[4], (ProtectedRow{K::inUse, 1, {"Front"}}));
    EXPECT_EQ(rows[5], (ProtectedRow{K::unknown, 1, {"nopath"}}));
}

TEST(AllowCandidatesApps, installedAndRunningMerge) {
    const std::vector<InstalledApp> installed{
        {"com.a.mail", "Mail", "/Applications/Mail.app"},    {"com.a.mail", "Mail Copy", "/Other/Mail.app"},
        {std::nullopt, "NoID", "/Applications/NoID.app"},    {"com.a.menu", "Menu", "/Applications/Menu.app"},
        {"com.a.notes", "Notes", "/Applications/Notes.app"},
    };
    Allowlist allow;
    allow.apps = {"NoID", "com.a.notes"};
    EXPECT_EQ(values(AllowCandidates::apps(nullptr, installed, allow)),
              (std::vector<std::string>{"com.a.mail", "com.a.menu", "NoID", "com.a.notes"}));

    Snapshot s{.me = 501};
    s.apps = {
        RunningApp{.pid = 1, .bundleID = "com.a.mail", .name = "Mail", .policy = AppPolicy::regular},
        RunningApp{.pid = 2, .bundleID = "com.a.menu", .name = "Menu", .policy = AppPolicy::accessory},
        RunningApp{.pid = 3, .bundleID = "com.a.bg", .name = "Bg", .policy = AppPolicy::background},
        RunningApp{
            .pid = 4, .name = "Term", .bundlePath = "/Applications/Term.app", .policy = AppPolicy::regular}};
    const auto list = AllowCandidates::apps(&s, installed, allow);
    ASSERT_EQ(values(list),
              (std::vector<std::string>{"com.a.mail", "com.a.menu", "NoID", "com.a.notes", "Term"}));
    EXPECT_EQ(list[0], (AllowCandidate{"com.a.mail", "Mail", "running", "/Applications/Mail.app", false,
                                       std::nullopt}));
    EXPECT_EQ(list[1].note, "installed");
    EXPECT_TRUE(list[2].kept);
    EXPECT_TRUE(list[3].kept);
    EXPECT_EQ(list[4].iconPath, "/Applications/Term.app");
}

// The installed-app record the lookup writes is the one the candidates read: one type, one JSON form.
TEST(AllowCandidatesApps, takesTheInstalledAppRecordsAsDecoded) {
    const auto installed = Json::parse(R"([{"bundleID":"com.a.mail","name":"Mail","path":"/A/Mail.app"},
                                           {"name":"NoID","path":"/A/NoID.app"}])")
                               .get<std::vector<InstalledApp>>();
    const auto list = AllowCandidates::apps(nullptr, installed, {});
    ASSERT_EQ(values(list), (std::vector<std::string>{"com.a.mail", "NoID"}));
    EXPECT_EQ(list[1], (AllowCandidate{"NoID", "NoID", "installed", "/A/NoID.app", false, std::nullopt}));
    EXPECT_EQ(installed[0].hash(), (InstalledApp{"com.a.mail", "Mail", "/A/Mail.app"}).hash());
}

TEST(AllowCandidatesApps, titleOrderIsNumericAndCaseBlind) {
    const std::vector<InstalledApp> installed{{"id.10", "Tool 10", "/a"},
                                              {"id.2", "tool 2", "/b"},
                                              {"id.b", "beta", "/c"},
                                              {"id.A", "Alpha", "/d"},
                                              {"id.z", "alpha", "/e"}};
    EXPECT_EQ(values(AllowCandidates::apps(nullptr, installed, {})),
              (std::vector<std::string>{"id.A", "id.z", "id.b", "id.2", "id.10"}));
}

TEST(AllowCandidatesProcesses, ownNonAppProcessesWithWarnings) {
    Snapshot s{.me = 501};
    s.apps = {RunningApp{.pid = 20, .name = "Editor", .bundlePath = "/Applications/Editor.app"}};
    s.procs = {
        proc(20, "Editor", "/Applications/Editor.app/Contents/MacOS/Editor"),
        proc(21, "Editor Helper", "/Applications/Editor.app/Contents/H", 0, 501, 20), // started by Editor
        proc(22, "other", "/opt/other", 0, 0),
        proc(30, "zsh", "/opt/zsh", 0, 501, 29,
             "ttys001"), // parent is root's login: the shell is not offered
        proc(29, "login", "/opt/login", 0, 0, 1, "ttys001"),
        proc(31, "zsh", "/opt/zsh", 0, 501, 30, "ttys001"), // started from that shell: offered
        proc(32, "node", "/opt/node", 0, 501, 31, "ttys001"),
        proc(33, "node", "/opt/node"),
        proc(34, "kept", "/opt/kept"),
        proc(35, "xfwm4", "/opt/xfwm4"),
    };
    Allowlist allow;
    allow.processes = {"kept"};
    const auto list = AllowCandidates::processes(s, allow);
    ASSERT_EQ(values(list), (std::vector<std::string>{"/opt/kept", "/opt/node", "/opt/zsh"}));
    EXPECT_TRUE(list[0].kept);
    EXPECT_EQ(list[0].warning, std::nullopt);
    EXPECT_EQ(list[1].warning, "Keeps all 2 node processes, now and later.");
    EXPECT_EQ(list[2], (AllowCandidate{"/opt/zsh", "zsh", "/opt/zsh", "/opt/zsh", false,
                                       "Keeps all 2 zsh processes, now and later."}));
    EXPECT_EQ(AllowCandidates::sharedCount("node", s), 2);
    EXPECT_EQ(AllowCandidates::sharedCount("/opt/other", s), 0); // other users never count
    s.procs.push_back(proc(40, "", ""));
    EXPECT_EQ(AllowCandidates::sharedCount("", s), 1); // by name only: empty paths never match
}

TEST(AllowCandidatesSites, hostsByTabCount) {
    Snapshot s{.me = 501};
    for (const char* url : {"https://Example.com/a", "http://example.com/b", "HTTPS://b.org",
                            "https://a.org/x", "https://a.org/y", "https://b.org/z", "chrome://settings",
                            "file:///tmp/x", "about:blank", "not a url", "https://news.kept.io/"})
        s.tabs.push_back(BrowserTab{.browser = "b", .url = url});
    Allowlist allow;
    allow.sites = {"kept.io"};
    const auto list = AllowCandidates::sites(s, allow);
    EXPECT_EQ(values(list), (std::vector<std::string>{"a.org", "b.org", "example.com", "news.kept.io"}));
    EXPECT_EQ(list[0].note, "2 tabs");
    EXPECT_EQ(list[3].note, "1 tab");
    EXPECT_TRUE(list[3].kept);
    EXPECT_FALSE(list[0].kept);
}
