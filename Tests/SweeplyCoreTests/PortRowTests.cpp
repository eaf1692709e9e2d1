#include <gtest/gtest.h>

#include "Network/PortRows.hpp"

using namespace sweeply;

namespace {

PortRow row(std::uint16_t port, std::string name, PortRow::Kind kind = PortRow::Kind::dev) {
    return PortRow{.port = port, .pid = 4312, .name = std::move(name), .kind = kind};
}

} // namespace

TEST(PortRowText, idStatusAndFilters) {
    const auto time = [](Date d) { return std::to_string(static_cast<long long>(secondsSince1970(d))); };
    using K = PortRow::Kind;
    struct Case {
        K kind;
        const char* status;
    };
    const Case cases[] = {
        {K::dev, "In use"},    {K::kept, "Kept \u00B7 allowlist"}, {K::app, "App"},
        {K::system, "System"}, {K::other, "Other user"},
    };
    for (const auto& c : cases) EXPECT_EQ(row(1, "x", c.kind).status(time), c.status);

    auto stopping = row(5173, "vite", K::app);
    stopping.stopsAt = dateFromSeconds(1000);
    EXPECT_EQ(stopping.status(time), "Stops at 1000"); // whatever the kind
    EXPECT_EQ(stopping.id(), "4312:5173");

    auto idleDev = row(3000, "node");
    idleDev.stopsAt = dateFromSeconds(1000);
    auto exposed = row(8080, "x", K::system);
    exposed.exposed = true;
    struct FilterCase {
        PortFilter filter;
        bool plainDev, idleDevPasses, stoppingApp, exposedSystem;
    };
    const FilterCase filters[] = {
        {PortFilter::all, true, true, true, true},
        {PortFilter::dev, true, true, false, false},
        {PortFilter::idle, false, true, false, false},
        {PortFilter::network, false, false, false, true},
    };
    for (const auto& f : filters) {
        SCOPED_TRACE(std::string(toRaw(f.filter)));
        EXPECT_EQ(matches(f.filter, row(1, "n")), f.plainDev);
        EXPECT_EQ(matches(f.filter, idleDev), f.idleDevPasses);
        EXPECT_EQ(matches(f.filter, stopping), f.stoppingApp);
        EXPECT_EQ(matches(f.filter, exposed), f.exposedSystem);
    }

    const auto cases_ = allCases<PortFilter>();
    EXPECT_EQ(
        std::vector<PortFilter>(cases_.begin(), cases_.end()),
        (std::vector<PortFilter>{PortFilter::all, PortFilter::dev, PortFilter::idle, PortFilter::network}));
    EXPECT_EQ(parseRaw<PortFilter>("Open to network"), PortFilter::network);
    EXPECT_EQ(parseRaw<PortFilter>("idle"), std::nullopt);
    EXPECT_EQ(parseRaw<PortRow::Kind>("kept"), K::kept);
    EXPECT_EQ(parseRaw<PortRow::Kind>("Kept"), std::nullopt);
}

TEST(PortRowsSearch, portNameProjectAndFolderOnly) {
    auto vite = row(5173, "vite");
    vite.project = "shop";
    vite.folder = "~/code/shop";
    vite.path = "/usr/local/bin/vite-bin";
    auto pg = row(5432, "postgres", PortRow::Kind::other);
    pg.pid = 99;
    auto umlaut = row(8000, "\u00DCber"); // "Über"
    const std::vector<PortRow> rows{vite, pg, umlaut};

    struct Case {
        const char* query;
        std::vector<std::uint16_t> ports;
    };
    const Case cases[] = {
        {"  ", {5173, 5432, 8000}},
        {"\t \u00A0", {5173, 5432, 8000}}, // no-break space is a space separator
        {"", {5173, 5432, 8000}},
        {"POSTGRES", {5432}},
        {" 5173 vite ", {5173}},
        {"SHOP", {5173}},
        {"~/code", {5173}},
        {"vite-bin", {}}, // the path is not searched
        {"4312", {}},     // nor the pid
        {"In use", {}},   // nor the status
        {"\u00FCber", {8000}},
        {"\nvite", {}}, // line breaks are not trimmed
    };
    for (const auto& c : cases) {
        std::vector<std::uint16_t> got;
        for (const auto& r : PortRows::search(rows, c.query)) got.push_back(r.port);
        EXPECT_EQ(got, c.ports) << c.query;
    }
}

namespace {

const std::string home = "/Users/u";
const Date sampleAt = dateFromSeconds(1'780'000'000);
const Date nextRun = dateFromSeconds(1'780'003'600);

Proc devProc(std::int32_t pid, std::string name, std::vector<std::uint16_t> ports) {
    return Proc{.pid = pid,
                .uid = 501,
                .name = std::move(name),
                .path = "/Users/u/.nvm/versions/node/v20/bin/node",
                .tty = "ttys001",
                .listenPorts = std::move(ports),
                .cwd = "/Users/u/code/shop"};
}

NetConn listen(NetConn::Proto proto, std::string host, std::optional<std::uint16_t> port,
               std::string state = "Listen") {
    return NetConn{proto, {std::move(host), port}, std::nullopt, std::move(state), 0, 0};
}

Action devServerStop(std::int32_t pid) {
    return Action{.rule = Rule::devServer, .kind = ActionKind::stopProcess, .pid = pid};
}

struct Inputs {
    Snapshot snapshot;
    Activity activity;
    Allowlist allowlist;
    std::vector<Action> plan;
    std::set<std::string> skipped;
    std::vector<NetProc> listeners;
    std::map<std::int32_t, std::string> paths;
    std::map<std::string, std::string> projects;
    std::map<std::uint16_t, std::string> docker;

    std::vector<PortRow> rows() const {
        return PortRows::rows(snapshot, activity, allowlist, plan, skipped, nextRun, listeners, paths,
                              projects, docker, home);
    }
};

Inputs baseInputs() {
    Inputs in;
    in.snapshot.at = sampleAt;
    in.snapshot.me = 501;
    return in;
}

const PortRow* find(const std::vector<PortRow>& rows, std::int32_t pid, std::uint16_t port) {
    for (const auto& r : rows)
        if (r.pid == pid && r.port == port) return &r;
    return nullptr;
}

} // namespace

TEST(PortRowsTable, snapshotRowsPerPort) {
    auto in = baseInputs();
    auto vite = devProc(4312, "node", {3000, 3001});
    vite.established = 0;
    vite.exposedPorts = std::vector<std::uint16_t>{3001};
    auto busy = devProc(4400, "next", {5173});
    busy.established = 2;
    auto late = devProc(4500, "rails", {4000});
    auto unseen = devProc(4600, "hugo", {1313});
    unseen.cwd = "/";
    unseen.path = "/opt/homebrew/bin/hugo";
    in.snapshot.procs = {vite, busy, late, unseen, devProc(4700, "quiet", {})};
    in.activity.connSeen = {{4312, addSeconds(sampleAt, -90)},
                            {4400, addSeconds(sampleAt, -500)},
                            {4500, addSeconds(sampleAt, 30)}};
    in.projects = {{"/Users/u/code/shop", "shop"}, {"/opt/homebrew/bin", "homebrew"}};
    in.docker = {{3001, "shop \u00B7 web-1"}};
    in.plan = {devServerStop(4312), devServerStop(4500), Action{.rule = Rule::session, .pid = 4400}};
    in.skipped = {devServerStop(4500).id()};

    const auto rows = in.rows();
    ASSERT_EQ(rows.size(), 5u);
    const PortRow expected3000{.port = 3000,
                               .pid = 4312,
                               .name = "node",
                               .path = vite.path,
                               .folder = "~/code/shop",
                               .project = "shop",
                               .exposed = false,
                               .connections = 0,
                               .idle = 90,
                               .kind = PortRow::Kind::dev,
                               .stopsAt = nextRun};
    EXPECT_EQ(*find(rows, 4312, 3000), expected3000);
    auto expected3001 = expected3000;
    expected3001.port = 3001;
    expected3001.project = "shop \u00B7 web-1"; // the container label wins for its port
    expected3001.exposed = true;
    EXPECT_EQ(*find(rows, 4312, 3001), expected3001);

    EXPECT_EQ(find(rows, 4400, 5173)->idle, std::nullopt); // has connections
    EXPECT_EQ(find(rows, 4400, 5173)->connections, 2);
    EXPECT_EQ(find(rows, 4400, 5173)->stopsAt, std::nullopt); // other rules never stop
    EXPECT_EQ(find(rows, 4500, 4000)->idle, 0);               // seen after the sample: raised to 0
    EXPECT_EQ(find(rows, 4500, 4000)->stopsAt, std::nullopt); // taken out of the next run
    EXPECT_EQ(find(rows, 4600, 1313)->idle, std::nullopt);    // never seen
    EXPECT_EQ(find(rows, 4600, 1313)->project, "homebrew");   // key from the executable's folder
    EXPECT_EQ(find(rows, 4600, 1313)->folder, "/");
}

TEST(PortRowsTable, kindsFromTheGuard) {
    auto in = baseInputs();
    const auto dev = devProc(10, "node", {3000});
    auto front = devProc(11, "front", {3001});
    in.snapshot.frontPID = 11;
    auto kept = devProc(12, "postgres", {5432});
    in.allowlist.processes = {"postgres"};
    auto other = devProc(13, "theirs", {8000});
    other.uid = 1002;
    auto daemon = devProc(19, "postgres", {5433});
    daemon.uid = 105; // a system account
    auto nobody = devProc(20, "py", {8081});
    nobody.uid = 65534;
    auto noPath = devProc(14, "ghost", {8001});
    noPath.path = "";
    auto system = devProc(15, "cupsd", {631});
    system.path = "/usr/sbin/cupsd";
    system.tty.reset();
    system.cgroup = "/system.slice/cups.service";
    auto own = devProc(21, "python3", {8765}); // the user's own server, where the system's programs live
    own.path = "/usr/bin/python3";
    own.tty.reset();
    own.cgroup = "/user.slice/user-501.slice/session-2.scope";
    auto protectedProc = devProc(16, "gnome-shell", {8002});
    auto app = devProc(17, "Editor", {8003});
    app.path = "/Applications/Editor.app/Contents/MacOS/Editor";
    auto helper = devProc(18, "Editor Helper", {8004});
    helper.path = "/Applications/Editor.app/Contents/MacOS/Helper";
    helper.ppid = 17; // started by Editor
    in.snapshot.apps = {RunningApp{.pid = 17, .name = "Editor", .bundlePath = "/Applications/Editor.app"}};
    in.snapshot.procs = {dev,           front, kept,   other,  noPath, system,
                         protectedProc, app,   helper, daemon, nobody, own};

    using K = PortRow::Kind;
    const std::map<std::int32_t, K> expected{
        {10, K::dev},    {11, K::app}, {12, K::kept}, {13, K::other},  {14, K::system}, {15, K::system},
        {16, K::system}, {17, K::app}, {18, K::app},  {19, K::system}, {20, K::system}, {21, K::dev}};
    const auto rows = in.rows();
    ASSERT_EQ(rows.size(), expected.size());
    for (const auto& r : rows) EXPECT_EQ(r.kind, expected.at(r.pid)) << r.name;

    // An app row with a planned stop shows the stop time yet fails the idle filter.
    in.plan = {devServerStop(17)};
    const auto planned = in.rows();
    const auto* appRow = find(planned, 17, 8003);
    ASSERT_NE(appRow, nullptr);
    EXPECT_EQ(appRow->status([](Date) { return "10:00"; }), "Stops at 10:00");
    EXPECT_FALSE(matches(PortFilter::idle, *appRow));
}

TEST(PortRowsTable, listenerRowsAndOrder) {
    auto in = baseInputs();
    auto mine = devProc(700, "node", {3000});
    in.snapshot.procs = {mine, devProc(500, "web", {80}), devProc(600, "web2", {80})};
    using P = NetConn::Proto;
    in.listeners = {
        // Own process: nothing from the listener side, even for a port the snapshot did not list.
        NetProc{700, "node", 0, 0, {listen(P::tcp, "*", 9999)}},
        NetProc{88,
                "postgres",
                0,
                0,
                {listen(P::tcp, "127.0.0.1", 5432), listen(P::tcp, "*", 5432), listen(P::tcp, "::1", 6000),
                 listen(P::tcp, "127.0.0.1", 6000),
                 NetConn{P::tcp, {"127.0.0.1", 5432}, NetEndpoint{"127.0.0.1", 50000}, "Established", 0, 0},
                 NetConn{P::udp, {"*", 53}, NetEndpoint{"1.1.1.1", 53}, "Established", 0, 0}},
                1001},
        NetProc{89, "dnsd", 0, 0, {listen(P::udp, "*", 53), listen(P::tcp, "*", std::nullopt)}, 0},
        NetProc{90, "sshd", 0, 0, {listen(P::tcp, "*", 22)}, 0},
        NetProc{91, "agent", 0, 0, {listen(P::tcp, "*", 443)}, 1002},
        NetProc{92, "unknown", 0, 0, {listen(P::tcp, "*", 8080)}},
        // A socket no readable process holds: listed under its owner, with no pid.
        NetProc{0, "www-data", 0, 0, {listen(P::tcp, "*", 81)}, 33},
    };
    in.paths = {{88, "/usr/lib/postgresql/15/bin/postgres"}, // where the program lives tells nothing
                {90, "/usr/sbin/sshd"},
                {91, "/opt/agent/y"}};
    in.docker = {{5432, "db"}};

    const auto rows = in.rows();
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"90:22", "500:80", "600:80", "0:81", "91:443", "700:3000",
                                             "88:5432", "88:6000", "92:8080"}));

    const PortRow pg{.port = 5432,
                     .pid = 88,
                     .name = "postgres",
                     .path = "/usr/lib/postgresql/15/bin/postgres",
                     .project = "db",
                     .exposed = true, // one socket on "*" is enough
                     .connections = 2,
                     .kind = PortRow::Kind::other};
    EXPECT_EQ(*find(rows, 88, 5432), pg);
    EXPECT_FALSE(find(rows, 88, 6000)->exposed); // loopback only
    EXPECT_EQ(find(rows, 90, 22)->kind, PortRow::Kind::system);
    EXPECT_EQ(find(rows, 0, 81)->kind, PortRow::Kind::system);
    EXPECT_EQ(find(rows, 0, 81)->name, "www-data");
    EXPECT_EQ(find(rows, 91, 443)->kind, PortRow::Kind::other);
    EXPECT_EQ(find(rows, 92, 8080)->path, "");
    EXPECT_EQ(find(rows, 92, 8080)->kind, PortRow::Kind::other);

    const Inputs empty = baseInputs();
    EXPECT_TRUE(empty.rows().empty());
}

// Read again at each refresh, the listening processes replace the sample's: a server stopped since the
// sample is gone, one started since is there and judged like any other, and other users' servers carry
// their owner's class.
TEST(PortRowsTable, currentListenersReplaceTheSamples) {
    auto in = baseInputs();
    const Date started = addSeconds(sampleAt, -600);
    auto stopped = devProc(10, "node", {3000});
    auto tool = devProc(11, "tool", {5173});
    tool.bundleID = "com.ex.tool";
    tool.started = started;
    in.snapshot.procs = {stopped, tool};
    in.allowlist.apps = {"com.ex.tool"};

    auto toolNow = tool;
    toolNow.bundleID.reset(); // the refresh reads no app identity
    toolNow.listenPorts = {5173, 5174};
    auto late = devProc(12, "python3", {8765});
    late.path = "/usr/bin/python3.11";
    late.tty.reset();
    auto theirs = devProc(13, "node", {9000});
    theirs.uid = 1002;
    auto mail = devProc(14, "exim4", {25});
    mail.uid = 0;
    mail.cgroup = "/system.slice/exim4.service";
    const std::vector<Proc> current{toolNow, late, theirs, mail};
    using P = NetConn::Proto;
    in.listeners = {NetProc{11, "tool", 0, 0, {listen(P::tcp, "*", 5173)}, 501},
                    NetProc{12, "python3", 0, 0, {listen(P::tcp, "*", 8765)}, 501},
                    NetProc{13, "node", 0, 0, {listen(P::tcp, "*", 9000)}, 1002},
                    NetProc{14, "exim4", 0, 0, {listen(P::tcp, "*", 25)}, 0},
                    NetProc{0, "daemon", 0, 0, {listen(P::tcp, "*", 111)}, 1}};

    const auto rows = PortRows::rows(in.snapshot, in.activity, in.allowlist, in.plan, in.skipped, nextRun,
                                     in.listeners, in.paths, in.projects, in.docker, home, current);
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id() + " " + std::string(toRaw(r.kind)));
    EXPECT_EQ(ids, (std::vector<std::string>{"14:25 system", "0:111 system", "11:5173 kept", "11:5174 kept",
                                             "12:8765 dev", "13:9000 other"}));

    // Without a refresh the sample is all there is.
    const auto sampled = in.rows();
    EXPECT_NE(find(sampled, 10, 3000), nullptr);
}
