#include <gtest/gtest.h>

#include <QLocale>

#include "Capture/RequestRows.hpp"
#include "Records/Snapshot.hpp"

using namespace sweeply;

namespace {

const Date start = dateFromSeconds(1700000000);

struct F {
    std::uint64_t id = 1;
    std::optional<std::int32_t> pid = 100;
    std::string host = "a.test";
    std::string method = "GET";
    Flow::Kind kind = Flow::Kind::http;
    std::optional<std::int64_t> status = 200;
    std::optional<std::string> error;
    std::int64_t afterMicros = 1000;
    std::string client = "127.0.0.1:5000";
    std::vector<ProxyHeader> headers;
};

Flow flow(const F& f) {
    Flow out;
    out.id = f.id;
    out.kind = f.kind;
    out.pid = f.pid;
    out.client = f.client;
    out.method = f.method;
    out.host = f.host;
    out.url = "https://" + f.host + "/p/" + std::to_string(f.id);
    out.started = start;
    out.request = ProxyRequest{.id = f.id, .method = f.method, .headers = f.headers, .bodyLength = 10, .at = start};
    if (f.status)
        out.response = ProxyResponse{.id = f.id, .status = *f.status, .bodyLength = 100,
                                     .at = start + std::chrono::microseconds(f.afterMicros)};
    out.error = f.error;
    return out;
}

std::vector<std::uint64_t> ids(const std::vector<RequestRow>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

AppNames named(std::map<std::int32_t, std::string> names) {
    return AppNames(nullptr, std::move(names));
}

} // namespace

TEST(RequestRows, appsAreNamedFromTheSnapshotThenTheRememberedNamesThenThePid) {
    Snapshot snap;
    snap.apps = {RunningApp{.pid = 10, .name = "Browser", .bundlePath = "/opt/browser"},
                 RunningApp{.pid = 20, .name = "Editor"}};
    snap.procs = {Proc{.pid = 10, .name = "browser", .path = "/opt/browser/bin/browser", .rss = 50},
                  Proc{.pid = 11, .name = "renderer", .path = "/opt/browser/lib/renderer", .rss = 10},
                  Proc{.pid = 20, .name = "editor", .path = "/usr/bin/editor", .rss = 5},
                  Proc{.pid = 30, .name = "curl", .path = "/usr/bin/curl", .rss = 1},
                  Proc{.pid = 40, .name = "ghost", .path = "", .rss = 1}};
    const AppNames names(&snap, {{30, "stale"}, {50, "gone"}});
    struct Case {
        std::optional<std::int32_t> pid;
        const char* client;
        const char* name;
        std::optional<std::string> icon;
    };
    const Case cases[] = {
        {10, "", "Browser", "/opt/browser"},     // the app's own process: its bundle
        {11, "", "Browser", "/opt/browser"},     // a helper inside the bundle
        {20, "", "Editor", "/usr/bin/editor"},   // an app without bundle: its executable
        {30, "", "curl", "/usr/bin/curl"},       // the snapshot wins over a remembered name
        {40, "", "ghost", std::nullopt},         // no executable path, no icon
        {50, "", "gone", std::nullopt},          // ended: the remembered name
        {60, "", "pid 60", std::nullopt},        // nobody knows it
        {std::nullopt, "10.0.0.7:5000", "Device 10.0.0.7", std::nullopt},
        {std::nullopt, "::1:5000", "Unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        Flow f;
        f.pid = c.pid;
        f.client = c.client;
        EXPECT_EQ(names.name(f), c.name) << c.name;
        if (c.pid) {
            const auto it = names.byPID.find(*c.pid);
            EXPECT_EQ(it == names.byPID.end() ? std::nullopt : it->second.icon, c.icon) << c.name;
        }
    }
    EXPECT_TRUE(AppNames(nullptr, {}).byPID.empty());
}

// A pid passes on once its process ends: the live list names a flow only while the process holding the pid
// is the one that was there when the flow began.
TEST(RequestRows, aPidTakenOverAfterAFlowBeganDoesNotRenameIt) {
    using std::chrono::seconds;
    Snapshot snap;
    snap.apps = {RunningApp{.pid = 10, .name = "Browser", .bundlePath = "/opt/browser"}};
    snap.procs = {Proc{.pid = 10, .name = "browser", .path = "/opt/browser/bin/browser", .started = start - seconds(60)},
                  Proc{.pid = 20, .name = "tool", .path = "/usr/bin/tool", .started = start},
                  Proc{.pid = 30, .name = "cc", .path = "/usr/bin/cc", .started = start + seconds(5)}};
    const AppNames names(&snap, {{30, "make"}});
    struct Case {
        const char* what;
        std::int32_t pid;
        std::optional<std::string> process; // the name the flow came with
        const char* name;
    };
    const Case cases[] = {
        {"still running, started before the flow", 10, "browser", "Browser"},
        {"started the moment the flow began", 20, "tool-old", "tool"},
        {"a later process at the pid: the flow's own name", 30, "curl", "curl"},
        {"nor a name of its own: the remembered one", 30, std::nullopt, "make"},
    };
    std::vector<Flow> flows;
    for (const auto& c : cases) {
        Flow f = flow({.id = flows.size() + 1, .pid = c.pid});
        f.process = c.process;
        EXPECT_EQ(names.name(f), c.name) << c.what;
        flows.push_back(std::move(f));
    }
    EXPECT_EQ(names.name(flow({.pid = 40})), "pid 40");

    // Rows and counts name them the same way; the later process lends the flow no icon.
    const auto rows = RequestRow::rows(flows, names, "", SidebarPick::app("curl"), {}, {});
    EXPECT_EQ(ids(rows), std::vector<std::uint64_t>{3});
    const auto counts = SidebarCounts::make(flows, names, {});
    const std::vector<SidebarCounts::Entry> apps = {{"Browser", 1, "/opt/browser"},
                                                    {"curl", 1, std::nullopt},
                                                    {"make", 1, std::nullopt},
                                                    {"tool", 1, "/usr/bin/tool"}};
    EXPECT_EQ(counts.apps, apps);
}

TEST(RequestRows, codeTimeAndStateFollowTheResponseTheTunnelAndTheError) {
    struct Case {
        const char* what;
        F in;
        std::int64_t code;
        const char* text;
        double time;
        bool locked;
        bool failed;
    };
    const Case cases[] = {
        {"done", {.status = 200, .afterMicros = 12500}, 200, "200", 13, false, false}, // halves away from zero
        {"fast", {.status = 304, .afterMicros = 12499}, 304, "304", 12, false, false},
        {"pending", {.status = std::nullopt}, -1, "…", -1, false, false},
        {"failed before any response", {.status = std::nullopt, .error = "reset"}, -1, "Failed", -1, false, true},
        {"failed after the response", {.status = 502, .error = "reset"}, 502, "Failed", 1, false, true},
        {"tunnel", {.kind = Flow::Kind::tunnel, .status = std::nullopt}, 0, "🔒", -1, true, false},
        {"tunnel with error", {.kind = Flow::Kind::tunnel, .status = std::nullopt, .error = "x"}, 0, "🔒", -1, true,
         true},
        {"tunnel with response", {.kind = Flow::Kind::tunnel, .status = 200}, 200, "🔒", 1, true, false},
        {"websocket", {.kind = Flow::Kind::websocket, .status = 101}, 101, "101", 1, false, false},
    };
    for (const auto& c : cases) {
        const auto rows = RequestRow::rows({flow(c.in)}, named({}), "", SidebarPick::all(), {}, {});
        ASSERT_EQ(rows.size(), 1u) << c.what;
        const auto& r = rows[0];
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.codeText, c.text) << c.what;
        EXPECT_EQ(r.time, c.time) << c.what;
        EXPECT_EQ(r.locked, c.locked) << c.what;
        EXPECT_EQ(r.failed, c.failed) << c.what;
    }
    // Sizes add both bodies and the messages; the app, host and URL come along.
    auto ws = flow({.id = 7, .pid = 5, .kind = Flow::Kind::websocket, .status = 101});
    ws.messageLength = 1000;
    const auto row = RequestRow::rows({ws}, named({{5, "Chat"}}), "", SidebarPick::all(), {}, {}).at(0);
    EXPECT_EQ(row.size, 1110);
    EXPECT_EQ(row.app, "Chat");
    EXPECT_EQ(row.url, "https://a.test/p/7");
    EXPECT_EQ(row.host, "a.test");
    EXPECT_EQ(row.method, "GET");
}

TEST(RequestRows, timeAndSizeTexts) {
    const std::pair<double, const char*> times[] = {
        {-1, "—"}, {0, "0 ms"}, {12.7, "12 ms"}, {12.5, "12 ms"}, {999.99, "999 ms"}, {86400000, "86400000 ms"}};
    for (const auto& [ms, text] : times) EXPECT_EQ(RequestRow::timeText(ms), text) << ms;
    const std::pair<std::int64_t, const char*> sizes[] = {
        {-5, "—"}, {0, "—"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {1500000, "1.5 MB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(RequestRow::sizeText(bytes), text) << bytes;
}

TEST(RequestRows, thePickPinsAndQueryDecideWhichFlowsStay) {
    const std::vector<Flow> flows = {
        flow({.id = 1, .pid = 1, .host = "api.test", .method = "GET"}),
        flow({.id = 2, .pid = 2, .host = "cdn.test", .method = "POST", .headers = {{"X-Trace", "GetMe"}}}),
        flow({.id = 3, .pid = 1, .host = "cdn.test", .method = "PUT", .status = 404}),
        flow({.id = 4, .pid = 3, .host = "", .method = "CONNECT"}),
    };
    const auto names = named({{1, "Browser"}, {2, "Terminal"}, {3, "Mail"}});
    // Precomputed texts for the first three; flow 2's names an app it no longer has.
    std::unordered_map<std::uint64_t, std::string> search;
    search[1] = RequestRow::haystack(flows[0], "Browser");
    search[2] = RequestRow::haystack(flows[1], "OldName");
    search[3] = RequestRow::haystack(flows[2], "Browser");
    const std::set<SidebarPick> pins = {SidebarPick::app("Terminal"), SidebarPick::host("api.test")};
    struct Case {
        const char* filter;
        SidebarPick pick;
        std::set<SidebarPick> pins;
        std::vector<std::uint64_t> kept;
    };
    const Case cases[] = {
        {"", SidebarPick::all(), {}, {1, 2, 3, 4}},
        {"   \t ", SidebarPick::all(), {}, {1, 2, 3, 4}},          // only blanks: no query
        {"  GET ", SidebarPick::all(), {}, {1, 2}},                // method, and a header value in any case
        {"get me", SidebarPick::all(), {}, {}},                    // one substring, never split into words
        {"404", SidebarPick::all(), {}, {3}},                      // the status
        {"terminal", SidebarPick::all(), {}, {2}},                 // the current name when the stored one is old
        {"oldname", SidebarPick::all(), {}, {2}},                  // and the stored text still matches
        {"mail", SidebarPick::all(), {}, {4}},                     // no stored text: built on the spot
        {"", SidebarPick::app("Browser"), {}, {1, 3}},
        {"", SidebarPick::host("cdn.test"), {}, {2, 3}},
        {"", SidebarPick::host(""), {}, {4}},
        {"", SidebarPick::pinned(), pins, {1, 2}},
        {"", SidebarPick::pinned(), {}, {}},                       // pinned without pins: nothing
        {"put", SidebarPick::app("Browser"), {}, {3}},             // pick and query together
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(RequestRow::rows(flows, names, c.filter, c.pick, c.pins, search)), c.kept)
            << "'" << c.filter << "' " << c.pick.name;
}

TEST(RequestRows, countsListAppsAndHostsByCountThenNameAndCountPinnedFlowsOnce) {
    Snapshot snap;
    snap.procs = {Proc{.pid = 1, .name = "beta", .path = "/usr/bin/beta"}};
    const AppNames names(&snap, {{2, "Alpha"}, {3, "alpha"}});
    const std::vector<Flow> flows = {
        flow({.id = 1, .pid = 3, .host = "z.test"}),
        flow({.id = 2, .pid = 1, .host = "z.test"}),
        flow({.id = 3, .pid = 2, .host = "a.test"}),
        flow({.id = 4, .pid = 1, .host = ""}),
        flow({.id = 5, .pid = 2, .host = "a.test"}),
        flow({.id = 6, .pid = 9, .host = "m.test"}),
    };
    const std::set<SidebarPick> pins = {SidebarPick::app("Alpha"), SidebarPick::host("a.test"),
                                        SidebarPick::host("m.test")};
    const auto counts = SidebarCounts::make(flows, names, pins);
    const std::vector<SidebarCounts::Entry> apps = {
        {"Alpha", 2, std::nullopt}, {"beta", 2, "/usr/bin/beta"}, {"alpha", 1, std::nullopt}, {"pid 9", 1, std::nullopt}};
    const std::vector<SidebarCounts::Entry> hosts = {{"a.test", 2, {}}, {"z.test", 2, {}}, {"m.test", 1, {}}};
    EXPECT_EQ(counts.apps, apps);
    EXPECT_EQ(counts.hosts, hosts);
    EXPECT_EQ(counts.pinned, 3); // flows 3 and 5 match two pins each but count once
    EXPECT_EQ(SidebarCounts::make(flows, names, {}).pinned, 0);
    EXPECT_EQ(SidebarCounts::make(std::vector<Flow>{}, names, pins), SidebarCounts{});
}

TEST(RequestRows, anAppsIconIsFixedByItsFirstFlow) {
    Snapshot snap;
    snap.procs = {Proc{.pid = 1, .name = "tool", .path = "/usr/bin/tool"}};
    const AppNames names(&snap, {{2, "tool"}});
    // The remembered pid comes first, so the entry keeps no icon.
    const auto counts = SidebarCounts::make({flow({.id = 1, .pid = 2}), flow({.id = 2, .pid = 1})}, names, {});
    ASSERT_EQ(counts.apps.size(), 1u);
    EXPECT_EQ(counts.apps[0], (SidebarCounts::Entry{"tool", 2, std::nullopt}));
}

TEST(RequestRows, sortOrdersDecideInTurnAndFullTiesKeepArrival) {
    auto make = [](std::uint64_t id, std::int64_t code, const char* method, const char* app, double time,
                   std::int64_t size) {
        RequestRow r;
        r.id = id;
        r.code = code;
        r.method = method;
        r.url = "https://u/" + std::to_string(10 - id);
        r.app = app;
        r.time = time;
        r.size = size;
        return r;
    };
    const std::vector<RequestRow> rows = {
        make(1, 200, "GET", "zoo", 30, 10),   make(2, -1, "POST", "\u00c9mile", -1, 0),
        make(3, 0, "GET", "eve", 5, 10),      make(4, 404, "DELETE", "Zed", 30, 5),
    };
    using K = RowOrder::Key;
    struct Case {
        const char* what;
        std::vector<RowOrder> order;
        std::vector<std::uint64_t> ids;
    };
    const Case cases[] = {
        {"newest first", {{K::id, true}}, {4, 3, 2, 1}},
        {"oldest first", {{K::id, false}}, {1, 2, 3, 4}},
        {"codes by number, not text", {{K::code, false}}, {2, 3, 1, 4}},
        {"missing time first", {{K::time, false}}, {2, 3, 1, 4}},
        {"equal times keep arrival", {{K::time, true}}, {1, 4, 3, 2}},
        {"ties broken by the next order", {{K::time, true}, {K::id, true}}, {4, 1, 3, 2}},
        {"methods by text", {{K::method, false}}, {4, 1, 3, 2}},
        {"urls by text", {{K::url, false}}, {4, 3, 2, 1}},
        {"sizes", {{K::size, true}}, {1, 3, 4, 2}},
        {"apps by the locale, not by code points", {{K::app, false}}, {2, 3, 4, 1}},
        {"apps reversed", {{K::app, true}}, {1, 4, 3, 2}},
        {"no order", {}, {1, 2, 3, 4}},
    };
    const QLocale before;
    QLocale::setDefault(QLocale("en_US"));
    for (const auto& c : cases) {
        auto sorted = rows;
        sortRows(sorted, c.order);
        EXPECT_EQ(ids(sorted), c.ids) << c.what;
    }
    QLocale::setDefault(before);
}

TEST(RequestRows, pinsAreListedByNameCaseSensitivelyWhateverTheirKind) {
    const std::set<SidebarPick> pins = {SidebarPick::host("apple"), SidebarPick::app("Zebra"),
                                        SidebarPick::host("Mango"), SidebarPick::app("cafe\u0301"),
                                        SidebarPick::app("caf\u00e9x")};
    std::vector<std::string> names;
    for (const auto& p : pinOrder(pins)) names.push_back(p.name);
    // A decomposed é sorts as the composed one.
    EXPECT_EQ(names, (std::vector<std::string>{"Mango", "Zebra", "apple", "cafe\u0301", "caf\u00e9x"}));
}

namespace {

// Counts how often the memo reads the store.
struct FakeStore {
    FlowLog flowLog{100, 1000000};
    std::map<std::int32_t, std::string> names;
    std::unordered_map<std::uint64_t, std::string> search;
    mutable int reads = 0;

    const FlowLog& log() const {
        ++reads;
        return flowLog;
    }
    const std::map<std::int32_t, std::string>& pidNames() const { return names; }
    const std::unordered_map<std::uint64_t, std::string>& searchText() const { return search; }

    void add(std::uint64_t id, std::int32_t pid, const std::string& host) {
        flowLog.apply(ProxyEvent{ProxyRequest{.id = id, .pid = pid, .method = "GET",
                                              .url = "https://" + host + "/", .at = start}});
    }
};

} // namespace

TEST(RequestRows, theMemoRebuildsOnlyThePartsWhoseKeyChanged) {
    FakeStore store;
    store.names = {{1, "One"}};
    store.add(1, 1, "a.test");
    RequestsMemo memo;
    EXPECT_TRUE(memo.rows().empty());
    EXPECT_EQ(memo.counts(), SidebarCounts{});
    EXPECT_FALSE(memo.rowsKey());

    RequestsMemo::RowsKey rowsKey{.revision = 1, .sort = {{RowOrder::Key::id, true}}};
    RequestsMemo::CountsKey countsKey{.revision = 1};
    memo.update(rowsKey, countsKey, store, nullptr);
    memo.update(rowsKey, countsKey, store, nullptr);
    EXPECT_EQ(store.reads, 1); // equal keys read no flow
    EXPECT_EQ(ids(memo.rows()), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(memo.counts().apps.at(0).name, "One");
    const auto firstRows = memo.sharedRows();

    // A flow arrives unnoticed (same revision): a new filter rebuilds the rows but not the counts.
    store.add(2, 1, "b.test");
    rowsKey.filter = "test";
    memo.update(rowsKey, countsKey, store, nullptr);
    EXPECT_EQ(ids(memo.rows()), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_NE(memo.sharedRows(), firstRows);
    EXPECT_EQ(memo.counts().hosts.size(), 1u);

    // New pins rebuild both.
    rowsKey.pins = countsKey.pins = {SidebarPick::host("b.test")};
    memo.update(rowsKey, countsKey, store, nullptr);
    EXPECT_EQ(memo.counts().hosts.size(), 2u);
    EXPECT_EQ(memo.counts().pinned, 1);

    // A new snapshot renames the flows everywhere, with the revision unchanged.
    Snapshot snap;
    snap.at = start;
    snap.procs = {Proc{.pid = 1, .name = "Renamed", .path = "/bin/renamed"}};
    rowsKey.snapshot = countsKey.snapshot = snap.at;
    const auto before = memo.sharedRows();
    memo.update(rowsKey, countsKey, store, &snap);
    EXPECT_NE(memo.sharedRows(), before);
    EXPECT_EQ(memo.rows().at(0).app, "Renamed");
    EXPECT_EQ(memo.counts().apps.at(0), (SidebarCounts::Entry{"Renamed", 2, "/bin/renamed"}));
    EXPECT_EQ(memo.names().name(store.flowLog.byID().at(1)), "Renamed");

    // A new sort order touches the rows only; the pointer tells the table to reload.
    const int reads = store.reads;
    rowsKey.sort = {{RowOrder::Key::id, false}};
    memo.update(rowsKey, countsKey, store, &snap);
    EXPECT_EQ(store.reads, reads + 1);
    EXPECT_EQ(ids(memo.rows()), (std::vector<std::uint64_t>{1, 2}));
}
