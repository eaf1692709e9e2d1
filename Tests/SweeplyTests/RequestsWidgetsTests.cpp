#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Capture/FlowStore.hpp"
#include "Capture/ProxyExport.hpp"
#include "CaptureFakes.hpp"
#include "FakeTimers.hpp"
#include "Kit/Theme.hpp"
#include "KitApp.hpp"
#include "Panes/Network/Requests/RequestsSidebar.hpp"
#include "Panes/Network/Requests/RequestsTable.hpp"
#include "Panes/Network/Requests/RequestsTableTexts.hpp"

using namespace sweeply;
namespace T = RequestsTableTexts;

namespace {

Flow flowOf(std::string host, Flow::Kind kind = Flow::Kind::http) {
    Flow f;
    f.id = 1;
    f.kind = kind;
    f.host = host;
    f.method = kind == Flow::Kind::tunnel ? "CONNECT" : "GET";
    f.url = kind == Flow::Kind::tunnel ? host + ":443" : "https://" + host + "/a";
    if (kind != Flow::Kind::tunnel) f.request = ProxyRequest{.method = "GET", .url = f.url};
    return f;
}

std::vector<std::string> texts(const std::vector<T::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.text + (i.enabled ? "" : " (off)"));
    return out;
}

} // namespace

TEST(RequestsTableTexts, theMenuFollowsTheFlowKindTheRulesAndThePins) {
    const ProxyRules rules{.hosts = {"*.shop.test", "api.test"}, .never = {"bank.test"}};
    struct Case {
        const char* what;
        Flow flow;
        std::set<SidebarPick> pins;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"plain host",
         flowOf("news.test"),
         {},
         {"Copy URL", "Copy as cURL", "Copy as fetch", "Enable SSL Proxying for news.test",
          "Add news.test to Never decrypt", "Pin news.test", "Pin Browser"}},
        {"tunnel",
         flowOf("news.test", Flow::Kind::tunnel),
         {},
         {"Copy URL", "Copy as cURL (off)", "Copy as fetch (off)", "Enable SSL Proxying for news.test",
          "Add news.test to Never decrypt", "Pin news.test", "Pin Browser"}},
        {"on the never list",
         flowOf("bank.test"),
         {},
         {"Copy URL", "Copy as cURL", "Copy as fetch", "bank.test is in Never decrypt (off)",
          "Add bank.test to Never decrypt", "Pin bank.test", "Pin Browser"}},
        {"already decrypted",
         flowOf("www.shop.test"),
         {SidebarPick::host("www.shop.test"), SidebarPick::app("Browser")},
         {"Copy URL", "Copy as cURL", "Copy as fetch", "Add www.shop.test to Never decrypt", "Unpin www.shop.test",
          "Unpin Browser"}},
        {"no host", flowOf(""), {}, {"Copy URL", "Copy as cURL", "Copy as fetch", "Pin Browser"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(T::menu(c.flow, "Browser", rules, c.pins)), c.items) << c.what;

    const auto items = T::menu(flowOf("news.test"), "Browser", rules, {});
    EXPECT_EQ(items[0].value, "https://news.test/a");
    EXPECT_EQ(items[1].value, Curl::command(flowOf("news.test")));
    EXPECT_EQ(items[2].value, Fetch::command(flowOf("news.test")));
    EXPECT_EQ(items[5].pin, SidebarPick::host("news.test"));
    EXPECT_EQ(items[6].pin, SidebarPick::app("Browser"));
}

TEST(RequestsTableTexts, cellsColoursAndTheUrlsHost) {
    RequestRow row;
    row.code = 200;
    EXPECT_EQ(T::codeColour(row), Palette::text);
    row.locked = true;
    EXPECT_EQ(T::codeColour(row), Palette::textSecondary);
    row.code = 404;
    EXPECT_EQ(T::codeColour(row), Palette::closeText);
    row.failed = true;
    EXPECT_EQ(T::codeColour(row), Palette::error);

    EXPECT_EQ(T::splitUrl("https://a.test/x?a.test", "a.test"), (T::UrlSplit{"https://", "a.test", "/x?a.test"}));
    EXPECT_EQ(T::splitUrl("https://A.Test/x", "a.test"), std::nullopt); // another letter case: all secondary
    EXPECT_EQ(T::splitUrl("https://a.test/x", ""), std::nullopt);

    row.id = 42;
    row.time = 12.7;
    row.size = 0;
    EXPECT_EQ(T::cellText(row, RowOrder::Key::id), "42");
    EXPECT_EQ(T::cellText(row, RowOrder::Key::time), "12 ms");
    EXPECT_EQ(T::cellText(row, RowOrder::Key::size), "—");
}

TEST(RequestsTableTexts, headerClicksAndEmptyMessages) {
    using K = RowOrder::Key;
    const std::vector<RowOrder> start{{K::id, true}};
    EXPECT_EQ(T::clicked(start, K::id), (std::vector<RowOrder>{{K::id, false}}));
    EXPECT_EQ(T::clicked(start, K::time), (std::vector<RowOrder>{{K::time, false}, {K::id, true}}));
    EXPECT_EQ(T::clicked({{K::time, false}, {K::id, true}}, K::id), (std::vector<RowOrder>{{K::id, false}, {K::time, false}}));

    const std::string hint =
        "Open a page in Chrome or Firefox, or run a command in a terminal. Phones connect from Setup…";
    EXPECT_EQ(T::emptyMessage(false, CaptureState::capturing(9091, std::nullopt)),
              (T::EmptyMessage{"No matching requests", std::nullopt}));
    EXPECT_EQ(T::emptyMessage(true, CaptureState::capturing(9091, std::nullopt)),
              (T::EmptyMessage{"Waiting for requests on port 9091", hint}));
    for (const auto& state : {CaptureState::idle(), CaptureState::starting(), CaptureState::failed("x")})
        EXPECT_EQ(T::emptyMessage(true, state), (T::EmptyMessage{"Waiting for requests", hint}));
}

namespace {

RequestRow live(std::uint64_t id, std::int64_t size = 0, std::int64_t code = -1, double time = -1) {
    return {.id = id, .code = code, .codeText = code < 0 ? "" : std::to_string(code), .method = "GET",
            .url = "https://a.test/" + std::to_string(id), .host = "a.test", .app = "Browser", .time = time,
            .size = size};
}

std::vector<RequestRow> ids(std::initializer_list<std::uint64_t> list) {
    std::vector<RequestRow> out;
    for (const auto id : list) out.push_back(live(id));
    return out;
}

// The ids a model ends with that applies the change step by step as it says: removals bottom up, the
// kept rows put in their new order, insertions top down.
std::vector<std::uint64_t> replay(const std::vector<RequestRow>& before, const T::RowsChange& c,
                                  const std::vector<RequestRow>& after) {
    std::vector<std::uint64_t> out;
    for (const auto& r : before) out.push_back(r.id);
    for (const auto& span : c.removed) {
        if (span.first < 0 || span.first > span.last || span.last >= int(out.size())) {
            ADD_FAILURE() << "removal outside the rows: " << span.first << "-" << span.last;
            return {};
        }
        out.erase(out.begin() + span.first, out.begin() + span.last + 1);
    }
    std::vector<int> at;
    for (const int j : c.kept)
        if (j >= 0) at.push_back(j);
    if (at.size() != out.size()) ADD_FAILURE() << "kept rows and rows left after removals differ";
    EXPECT_EQ(c.reordered, !std::is_sorted(at.begin(), at.end()));
    std::sort(at.begin(), at.end());
    out.clear();
    for (const int j : at) out.push_back(after[std::size_t(j)].id);
    for (const auto& span : c.inserted) {
        if (span.first < 0 || span.first > span.last || span.first > int(out.size())) {
            ADD_FAILURE() << "insertion outside the rows: " << span.first << "-" << span.last;
            return {};
        }
        for (int j = span.first; j <= span.last; ++j) out.insert(out.begin() + j, after[std::size_t(j)].id);
    }
    return out;
}

} // namespace

// A new list of rows becomes removals, a reorder, insertions and changed cells that, applied in turn,
// give the new rows; only the cells whose shown value differs count as changed.
TEST(RequestsTableTexts, rowsChangeInPlace) {
    using Span = T::RowsChange::Span;
    using Cells = T::RowsChange::Cells;
    struct Case {
        const char* what;
        std::vector<RequestRow> before, after;
        std::vector<Span> removed;
        bool reordered;
        std::vector<Span> inserted;
        std::vector<Cells> changed;
        std::size_t maxSpans = 64;
    };
    auto failed = live(2, 10, 502);
    failed.failed = true;
    auto renamed = live(1);
    renamed.app = "Terminal";
    // Columns: 0 #, 1 Code, 2 Method, 3 URL, 4 App, 5 Time, 6 Size.
    const Case cases[] = {
        {"nothing new", ids({3, 2, 1}), ids({3, 2, 1}), {}, false, {}, {}},
        {"newest first: two arrive on top, the oldest is evicted", ids({3, 2, 1}), ids({5, 4, 3, 2}), {{2, 2}}, false,
         {{0, 1}}, {}},
        {"oldest first: they arrive at the end", ids({1, 2, 3}), ids({1, 2, 3, 4, 5}), {}, false, {{3, 4}}, {}},
        {"the flow answers and grows", {live(3), live(2, 10), live(1)}, {live(3), live(2, 2048, 200, 12.3), live(1)},
         {}, false, {}, {{1, 1, 1, 6}}},
        {"only its size grows", {live(3), live(2, 10), live(1)}, {live(3), live(2, 2048), live(1)}, {}, false, {},
         {{1, 1, 6, 6}}},
        {"its time moves within the shown millisecond", {live(2, 0, 200, 12.2)}, {live(2, 0, 200, 12.7)}, {}, false,
         {}, {}},
        {"failing colours the code", {live(2, 10, 502)}, {failed}, {}, false, {}, {{0, 0, 1, 1}}},
        {"neighbours changing alike share a block", {live(3, 1), live(2, 1), live(1)},
         {live(3, 5), live(2, 5), renamed}, {}, false, {}, {{0, 1, 6, 6}, {2, 2, 4, 4}}},
        {"a growing flow overtakes another while new ones arrive", {live(1, 5), live(2, 10)},
         {live(3), live(2, 10), live(1, 20)}, {}, true, {{0, 0}}, {{2, 2, 6, 6}}},
        {"cleared", ids({3, 2, 1}), {}, {{0, 2}}, false, {}, {}},
        {"the first rows", {}, ids({2, 1}), {}, false, {{0, 1}}, {}},
        {"a filter keeps every other row", ids({1, 2, 3, 4, 5, 6}), ids({2, 4, 6}), {{4, 4}, {2, 2}, {0, 0}}, false,
         {}, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = T::rowsChange(c.before, c.after, c.maxSpans);
        EXPECT_FALSE(got.wholesale);
        EXPECT_EQ(got.removed, c.removed);
        EXPECT_EQ(got.reordered, c.reordered);
        EXPECT_EQ(got.inserted, c.inserted);
        EXPECT_EQ(got.changed, c.changed);
        std::vector<std::uint64_t> want;
        for (const auto& r : c.after) want.push_back(r.id);
        EXPECT_EQ(replay(c.before, got, c.after), want);
    }

    // Past the limit, or with an id twice, the rows are replaced whole.
    EXPECT_TRUE(T::rowsChange(ids({1, 2, 3, 4, 5, 6}), ids({2, 4, 6}), 2).wholesale);
    EXPECT_TRUE(T::rowsChange(ids({1}), ids({1, 1})).wholesale);
    EXPECT_TRUE(T::rowsChange(ids({1, 1}), ids({1})).wholesale);
}

// Rows 10 high in a view 50 high: at the top or the end the view stays there, following what arrives;
// in between, the first kept row in view that kept its place among the others stays where it was on
// the screen, whatever moved around it.
TEST(RequestsTableTexts, theScrollPositionStaysWithTheRowsInView) {
    const auto range = [](std::uint64_t from, std::uint64_t to) {
        std::vector<RequestRow> out;
        for (std::uint64_t id = from; from <= to ? id <= to : id >= to; from <= to ? ++id : --id) out.push_back(live(id));
        return out;
    };
    auto gap = range(1, 10);
    gap.erase(gap.begin() + 2); // id 3, the row at the view's top
    auto reversed = range(10, 1);
    struct Case {
        const char* what;
        std::vector<RequestRow> before, after;
        int value, want;
    };
    const Case cases[] = {
        {"at the top, newest first", range(10, 1), range(12, 1), 0, 0},
        {"at the end, oldest first", range(1, 10), range(1, 12), 50, 70},
        {"at the end, newest first", range(10, 1), range(12, 1), 50, 70},
        {"in between, rows arrive above", range(10, 1), range(12, 1), 25, 45},
        {"in between, new above and the oldest evicted below", range(10, 1), range(11, 2), 25, 35},
        {"in between, the oldest evicted above", range(1, 10), range(2, 11), 25, 15},
        {"the row at the top goes", range(1, 10), gap, 25, 15},
        // A size or time sort: one flow grows past the others while new ones arrive above.
        {"a row from below moves past the view to the top", range(1, 10),
         ids({8, 1, 2, 3, 4, 5, 6, 7, 9, 10}), 25, 35},
        {"... while two arrive above", range(1, 10), ids({11, 12, 8, 1, 2, 3, 4, 5, 6, 7, 9, 10}), 25, 55},
        {"the row at the view's top moves up, the next stays", range(1, 10),
         ids({11, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10}), 25, 35},
        {"a row in view moves down past the end", range(1, 10), ids({11, 1, 2, 3, 5, 6, 7, 8, 9, 10, 4}), 25,
         35},
        {"at the end while a row moves", range(1, 10), ids({11, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 50, 60},
        {"the order turned over as a whole", range(1, 10), reversed, 25, 25},
        {"fewer rows than the position", range(1, 10), range(1, 6), 25, 10},
        {"everything fits", range(1, 3), range(1, 4), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto change = T::rowsChange(c.before, c.after);
        EXPECT_EQ(T::scrollAfter(change, c.value, 10, 50, int(c.before.size()), int(c.after.size())), c.want);
    }
}

// After a header click the selected row is in view: where it was on the screen when it was in view,
// else in the middle, and the end of the rows bounds it. Rows 10 high in a view 50 high, 20 rows.
TEST(RequestsTableTexts, theSelectedRowIsInViewAfterANewSort) {
    std::vector<RequestRow> oldest, newest, bySize;
    for (std::uint64_t id = 1; id <= 20; ++id) oldest.push_back(live(id));
    newest.assign(oldest.rbegin(), oldest.rend());
    bySize = ids({11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    struct Case {
        const char* what;
        const std::vector<RequestRow>& after;
        int value;
        std::optional<int> selected; // old row
        int want;
    };
    const Case cases[] = {
        {"reversed at the top, the row in view goes to the end", newest, 0, 2, 150},
        {"reversed in the middle: the row stays where it was on the screen", newest, 60, 8, 90},
        {"a row out of view comes to the middle", newest, 0, 15, 20},
        {"another key, the row in view", bySize, 110, 13, 10},
        {"a row brought to the middle stops at the end", bySize, 0, 9, 150},
        {"none selected: as any other change", newest, 60, std::nullopt, 60},
        {"at the end with none selected: the end", newest, 150, std::nullopt, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto change = T::rowsChange(oldest, c.after);
        EXPECT_EQ(T::scrollAfterSort(change, c.value, 10, 50, 20, 20, c.selected), c.want);
    }
    // A selected row the change lost leaves the position to the other rows.
    const auto fewer = std::vector<RequestRow>(newest.begin() + 1, newest.end());
    EXPECT_EQ(T::scrollAfterSort(T::rowsChange(oldest, fewer), 60, 10, 50, 20, 19, 19), 60);
}

// Row r is striped when r + phase is odd: the phase after a change keeps the stripes of the rows in view.
TEST(RequestsTableTexts, stripesStayWithTheirRows) {
    const auto range = [](std::uint64_t from, std::uint64_t to) {
        std::vector<RequestRow> out;
        for (std::uint64_t id = from; from <= to ? id <= to : id >= to; from <= to ? ++id : --id) out.push_back(live(id));
        return out;
    };
    struct Case {
        const char* what;
        std::vector<RequestRow> before, after;
        int phase, top, want;
    };
    const Case cases[] = {
        {"one arrives above the top", range(10, 1), range(11, 1), 0, 0, 1},
        {"two arrive above", range(10, 1), range(12, 1), 0, 0, 0},
        {"one arrives above, the phase was odd", range(10, 1), range(11, 1), 1, 3, 0},
        {"one above and the oldest evicted below", range(10, 1), range(11, 2), 0, 3, 1},
        {"the oldest evicted above, oldest first", range(1, 10), range(2, 11), 0, 3, 1},
        {"rows arrive below only", range(1, 10), range(1, 13), 1, 3, 1},
        {"a row from below moves past the view to the top", range(1, 10), ids({8, 1, 2, 3, 4, 5, 6, 7, 9, 10}), 0, 2, 1},
        {"the order turned over as a whole", range(1, 10), range(10, 1), 1, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto change = T::rowsChange(c.before, c.after);
        const int phase = T::stripePhase(change, c.phase, c.top);
        EXPECT_EQ(phase, c.want);
        if (change.reordered && phase == c.phase) continue;
        for (int i = c.top; i < std::min(c.top + 5, int(change.kept.size())); ++i)
            if (const int j = change.kept[std::size_t(i)]; j >= 0)
                EXPECT_EQ(T::striped(i, c.phase), T::striped(j, phase)) << "row " << i;
    }
}

TEST(RequestsTableTexts, theIdColumnHasRoomForTheLargestId) {
    for (const auto& [id, digits] : std::vector<std::pair<std::uint64_t, int>>{
             {0, 4}, {9'999, 4}, {10'000, 5}, {19'999, 5}, {123'456, 6}, {1'234'567, 7}, {12'345'678, 8}})
        EXPECT_EQ(T::idDigits(id), digits) << id;
}

TEST(RequestsSidebarLines, pinsComeFirstByNameWithTheirCountsOrZero) {
    using L = SidebarLine::Look;
    const SidebarCounts counts{.apps = {{"Zebra", 5, "/opt/zebra"}, {"Mango", 2, std::nullopt}},
                               .hosts = {{"apple", 3, std::nullopt}},
                               .pinned = 8};
    const std::set<SidebarPick> pins = {SidebarPick::app("Zebra"), SidebarPick::host("apple"),
                                        SidebarPick::host("Mango"), SidebarPick::app("Quiet")};
    const std::vector<SidebarLine> want = {
        {L::all, "All requests", SidebarPick::all(), false, std::nullopt, std::nullopt, false},
        {L::heading, "Pinned", {}, false, std::nullopt, std::nullopt, false},
        {L::pinned, "All pinned", SidebarPick::pinned(), false, 8, std::nullopt, false},
        {L::host, "Mango", SidebarPick::host("Mango"), true, 0, std::nullopt, true}, // a domain pin, not the app
        {L::app, "Quiet", SidebarPick::app("Quiet"), true, 0, std::nullopt, true},   // no traffic: 0, no icon
        {L::app, "Zebra", SidebarPick::app("Zebra"), true, 5, "/opt/zebra", true},
        {L::host, "apple", SidebarPick::host("apple"), true, 3, std::nullopt, true},
        {L::heading, "Apps", {}, false, std::nullopt, std::nullopt, false},
        {L::app, "Zebra", SidebarPick::app("Zebra"), true, 5, "/opt/zebra", false},
        {L::app, "Mango", SidebarPick::app("Mango"), true, 2, std::nullopt, false},
        {L::heading, "Domains", {}, false, std::nullopt, std::nullopt, false},
        {L::host, "apple", SidebarPick::host("apple"), true, 3, std::nullopt, false},
    };
    EXPECT_EQ(sidebarLines(counts, pins), want);

    // Nothing captured and no pins: the three fixed lines only.
    std::vector<std::string> titles;
    for (const auto& l : sidebarLines({}, {})) titles.push_back(l.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"All requests", "Apps", "Domains"}));
}

namespace {

struct RequestsWidgetTest : ::testing::Test {
    QApplication& app = test::kitApp();
    FakeTimers timers;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<FlowStore> store = FlowStore::create({.timers = &timers, .defaults = defaults});

    void add(std::uint64_t id, std::string host, std::int32_t pid = 7) {
        store->enqueue({ProxyRequest{.id = id, .pid = pid, .method = "GET", .url = "https://" + host + "/" + std::to_string(id)}});
        store->flush();
    }
    // The table shown alone in an active 700 × 400 window, its picks in `picked`.
    std::vector<std::optional<std::uint64_t>> picked;
    QWidget window;
    RequestsTable* shownTable() {
        auto* layout = new QVBoxLayout(&window);
        auto* table = new RequestsTable(*store, {.selected = [this](auto id) { picked.push_back(id); }});
        layout->addWidget(table);
        window.resize(700, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        return table;
    }
};

std::shared_ptr<const std::vector<RequestRow>> rowsOf(const FlowStore& store) {
    auto rows = RequestRow::rows(store.log().ordered(), AppNames(nullptr, {{7, "Browser"}}), "", SidebarPick::all(),
                                 {}, store.searchText());
    return std::make_shared<const std::vector<RequestRow>>(std::move(rows));
}

void click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, {}, {});
    QApplication::sendEvent(w, &release);
}

} // namespace

TEST_F(RequestsWidgetTest, theTableSelectsSortsAndShowsItsMessageOnlyWhenEmpty) {
    std::vector<std::optional<std::uint64_t>> picked;
    std::vector<std::vector<RowOrder>> orders;
    RequestsTable table(*store, {.selected = [&](auto id) { picked.push_back(id); },
                                 .sorted = [&](const auto& o) { orders.push_back(o); }});
    table.resize(700, 400);
    table.show();

    table.setCaptureState(CaptureState::capturing(9091, std::nullopt));
    table.setRows(std::make_shared<const std::vector<RequestRow>>(), {}, true);
    EXPECT_TRUE(table.emptyMessage()->isVisible());
    EXPECT_TRUE(table.emptyMessage()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(table.view()->alternatingRowColors());
    const auto labels = table.emptyMessage()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Waiting for requests on port 9091");

    add(1, "a.test");
    add(2, "b.test");
    table.setRows(std::make_shared<const std::vector<RequestRow>>(), {}, false);
    EXPECT_EQ(labels[0]->text(), "No matching requests");
    EXPECT_FALSE(labels[1]->isVisible());

    table.setRows(rowsOf(*store), {}, false);
    EXPECT_FALSE(table.emptyMessage()->isVisible());
    EXPECT_TRUE(table.view()->alternatingRowColors());
    auto* model = table.view()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "#");
    EXPECT_EQ(model->data(model->index(0, 3)).toString(), "https://a.test/1");
    EXPECT_EQ(model->data(model->index(0, 5)).toString(), "—");

    // A click on the second row selects flow 2; new rows keep it selected without reporting again.
    const QRect second = table.view()->visualRect(model->index(1, 3));
    click(table.view()->viewport(), second.center());
    EXPECT_EQ(picked, (std::vector<std::optional<std::uint64_t>>{2}));
    add(3, "c.test");
    table.setRows(rowsOf(*store), {}, false);
    EXPECT_EQ(table.selection(), 2u);
    EXPECT_EQ(table.view()->selectionModel()->selectedRows().at(0).row(), 1);
    EXPECT_EQ(picked.size(), 1u);

    // Escape clears the selection.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(table.view(), &esc);
    EXPECT_EQ(picked.back(), std::nullopt);
    EXPECT_EQ(table.selection(), std::nullopt);

    // The default order is newest first; a click on "#" turns it to oldest first.
    EXPECT_EQ(table.view()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    table.view()->horizontalHeader()->sectionClicked(0);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0], (std::vector<RowOrder>{{RowOrder::Key::id, false}}));
    EXPECT_EQ(table.view()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(RequestsWidgetTest, theRowMenuActsOnTheFlowAndReadsThePinsEachTimeItOpens) {
    std::vector<std::string> copied, decrypted;
    RequestsTable table(*store, {.copy = [&](const std::string& t) { copied.push_back(t); },
                                 .enableSSL = [&](const std::string& h) { decrypted.push_back(h); },
                                 .rules = [] { return ProxyRules{}; }});
    add(1, "a&b.test");
    table.setRows(rowsOf(*store), AppNames(nullptr, {{7, "Browser"}}), false);

    const auto trigger = [&](const QString& text) {
        auto menu = table.menuFor(1);
        for (auto* action : menu->actions())
            if (action->text() == text) return action->trigger(), true;
        return false;
    };
    EXPECT_TRUE(trigger("Copy URL"));
    EXPECT_EQ(copied, (std::vector<std::string>{"https://a&b.test/1"}));
    EXPECT_TRUE(trigger("Enable SSL Proxying for a&&b.test")); // shown with a literal "&"
    EXPECT_EQ(decrypted, (std::vector<std::string>{"a&b.test"}));
    EXPECT_TRUE(trigger("Pin a&&b.test"));
    EXPECT_EQ(store->pins(), (std::set<SidebarPick>{SidebarPick::host("a&b.test")}));
    EXPECT_TRUE(trigger("Unpin a&&b.test"));
    EXPECT_TRUE(store->pins().empty());
    EXPECT_TRUE(trigger("Pin Browser"));
    EXPECT_EQ(store->pins(), (std::set<SidebarPick>{SidebarPick::app("Browser")}));

    // A flow gone from the store gives no menu.
    store->clear();
    EXPECT_EQ(table.menuFor(1), nullptr);
}

TEST_F(RequestsWidgetTest, theSidebarPicksPinsOnHoverAndFollowsTheStoresPins) {
    RequestsSidebar sidebar(*store);
    std::vector<SidebarPick> picks;
    sidebar.onPick = [&](const SidebarPick& p) { picks.push_back(p); };
    sidebar.resize(220, 500);
    sidebar.show();
    sidebar.setCounts({.apps = {{"Browser", 2, std::nullopt}}, .hosts = {{"a.test", 2, std::nullopt}}});
    auto rows = sidebar.rows();
    ASSERT_EQ(rows.size(), 3u); // All requests, Browser, a.test
    EXPECT_TRUE(rows[0]->selected());
    EXPECT_EQ(rows[0]->pinText(), std::nullopt);

    // Without the pointer over it the pin square picks the row; a second click keeps the pick.
    PickRow* browser = rows[1];
    click(browser, browser->pinRect().center());
    click(browser, browser->pinRect().center());
    EXPECT_EQ(picks, (std::vector<SidebarPick>{SidebarPick::app("Browser"), SidebarPick::app("Browser")}));
    EXPECT_TRUE(store->pins().empty());
    EXPECT_EQ(browser->pinText(), "Pin Browser");

    // Under the pointer it pins; the Pinned section appears and both Browser rows are highlighted.
    QEnterEvent enter(browser->pinRect().center(), browser->pinRect().center(), browser->mapToGlobal(browser->pinRect().center()));
    QApplication::sendEvent(browser, &enter);
    click(browser, browser->pinRect().center());
    EXPECT_EQ(store->pins(), (std::set<SidebarPick>{SidebarPick::app("Browser")}));
    rows = sidebar.rows();
    ASSERT_EQ(rows.size(), 5u); // All requests, All pinned, Browser (pinned), Browser, a.test
    EXPECT_EQ(rows[2]->line().pinnedSection, true);
    EXPECT_TRUE(rows[2]->selected());
    EXPECT_TRUE(rows[3]->selected());
    EXPECT_EQ(rows[3]->pinText(), "Unpin Browser");
    EXPECT_EQ(picks.size(), 2u);

    // Unpinning from the store elsewhere removes the section; the pick stays on the app.
    RequestsSidebar::toggle(*store, SidebarPick::app("Browser"));
    EXPECT_EQ(sidebar.rows().size(), 3u);
    EXPECT_EQ(sidebar.pick(), SidebarPick::app("Browser"));
}

namespace {

// Counts the keyboard focus arriving at or leaving a widget.
struct FocusMoves : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) ++count;
        return false;
    }
};

int rowOfID(const QAbstractItemModel& model, std::uint64_t id) {
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.data(model.index(r, 0), Qt::UserRole).toULongLong() == id) return r;
    return -1;
}

} // namespace

// While the selected flow grows and new flows arrive, the table changes in place: no reset, and the
// selection, the current cell, the keys and the rows in view stay where the user left them. The
// current cell is not set again either: each new one is announced to a screen reader as focused.
TEST_F(RequestsWidgetTest, liveFlowsChangeTheTableInPlace) {
    auto* table = shownTable();
    QTableView* view = table->view();
    const QAbstractItemModel& model = *view->model();

    // Forty flows, newest first; the user clicks flow 20's URL, then scrolls back up away from it.
    std::vector<RequestRow> rows;
    for (std::uint64_t id = 40; id >= 1; --id) rows.push_back(live(id));
    const auto update = [&](const std::vector<RequestRow>& next) {
        table->setRows(std::make_shared<const std::vector<RequestRow>>(next), {}, false);
        table->setSelection(20); // as the tab does after each update
        QApplication::processEvents();
    };
    update(rows);
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 400);
    bar->setValue(15 * 24);
    view->setFocus(Qt::TabFocusReason);
    click(view->viewport(), view->visualRect(model.index(rowOfID(model, 20), 3)).center());
    ASSERT_EQ(picked, (std::vector<std::optional<std::uint64_t>>{20}));
    ASSERT_EQ(view->currentIndex().column(), 3);
    bar->setValue(3 * 24 + 7);
    ASSERT_EQ(bar->value(), 3 * 24 + 7);
    const std::uint64_t topID = model.data(model.index(view->rowAt(0), 0), Qt::UserRole).toULongLong();
    const int topAt = view->visualRect(model.index(view->rowAt(0), 0)).top();
    ASSERT_EQ(topID, 37u);

    int resets = 0, currents = 0;
    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, [&] { ++resets; });
    // Each new current cell is what the view announces to a screen reader as focused.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, [&] { ++currents; });
    FocusMoves moves;
    view->installEventFilter(&moves);

    const auto grown = [&](RequestRow r) {
        for (auto& row : rows)
            if (row.id == r.id) row = r;
    };
    grown(live(20, 512, 200, 85.4)); // answered
    update(rows);
    grown(live(20, 4096, 200, 85.4)); // its body grows while two new flows arrive on top
    rows.insert(rows.begin(), {live(42), live(41)});
    update(rows);
    grown(live(20, 1 << 20, 200, 912)); // and the oldest is evicted
    rows.insert(rows.begin(), live(43));
    rows.pop_back();
    update(rows);

    EXPECT_EQ(resets, 0) << "the model was reset";
    EXPECT_EQ(currents, 0) << "the current cell was set again";
    EXPECT_EQ(moves.count, 0) << "the keyboard focus moved";
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(picked.size(), 1u) << "the table reported a selection nobody made";
    const int row20 = rowOfID(model, 20);
    ASSERT_EQ(model.rowCount(), 42);
    ASSERT_EQ(row20, 23);
    EXPECT_EQ(view->currentIndex(), model.index(row20, 3));
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view->selectionModel()->selectedRows().front().row(), row20);
    EXPECT_EQ(model.data(model.index(row20, 1)).toString(), "200");
    EXPECT_EQ(model.data(model.index(row20, 5)).toString(), "912 ms");
    EXPECT_EQ(model.data(model.index(row20, 6)).toString(), QString::fromStdString(RequestRow::sizeText(1 << 20)));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "43");
    EXPECT_EQ(view->visualRect(model.index(rowOfID(model, topID), 0)).top(), topAt) << "the rows in view moved";

    // Sorted by size the growing flow moves to the top; its row stays selected and current.
    std::stable_sort(rows.begin(), rows.end(), [](const RequestRow& a, const RequestRow& b) { return a.size > b.size; });
    update(rows);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(currents, 0);
    EXPECT_EQ(view->currentIndex(), model.index(0, 3));
    EXPECT_EQ(view->selectionModel()->selectedRows().front().row(), 0);
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "43");

    // Oldest first and scrolled to the end, the table follows the flows that arrive there.
    std::sort(rows.begin(), rows.end(), [](const RequestRow& a, const RequestRow& b) { return a.id < b.id; });
    update(rows);
    bar->setValue(bar->maximum());
    rows.push_back(live(44));
    rows.push_back(live(45));
    update(rows);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(model.index(model.rowCount() - 1, 0))))
        << "the newest row is out of view";
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(currents, 0);
    EXPECT_EQ(view->currentIndex().row(), rowOfID(model, 20));
}

// In a size sort rows move as flows grow: one from below grows past the rows in view to the top while
// new ones arrive above, then the row at the view's top grows away. What the user reads stays put.
TEST_F(RequestsWidgetTest, theRowsInViewStayWhileFlowsGrowPastThemInASizeSort) {
    auto* table = shownTable();
    QTableView* view = table->view();
    const QAbstractItemModel& model = *view->model();

    std::vector<RequestRow> rows;
    for (std::uint64_t id = 1; id <= 60; ++id) rows.push_back(live(id, std::int64_t(id) * 100));
    const auto update = [&] {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const RequestRow& a, const RequestRow& b) { return a.size > b.size; });
        table->setRows(std::make_shared<const std::vector<RequestRow>>(rows), {}, false);
        QApplication::processEvents();
    };
    const auto grow = [&](std::uint64_t id, std::int64_t size) {
        for (auto& r : rows)
            if (r.id == id) r.size = size;
    };
    const auto top = [&](std::uint64_t id) {
        return view->visualRect(model.index(rowOfID(model, id), 0)).top();
    };
    update();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 30 * 24);
    bar->setValue(20 * 24 + 7); // the middle, the first row cut
    ASSERT_EQ(model.data(model.index(view->rowAt(0), 0), Qt::UserRole).toULongLong(), 40u);
    const int at40 = top(40), at39 = top(39);

    grow(5, 10'000);
    rows.push_back(live(61, 9'000));
    rows.push_back(live(62, 8'000));
    update();
    ASSERT_EQ(rowOfID(model, 5), 0);
    EXPECT_EQ(top(40), at40) << "the row at the view's top moved";
    EXPECT_EQ(top(39), at39);

    grow(40, 20'000);
    update();
    ASSERT_EQ(rowOfID(model, 40), 0);
    EXPECT_EQ(top(39), at39) << "the next row in view moved";

    // At the top the view stays there.
    bar->setValue(0);
    grow(1, 30'000);
    update();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(view->rowAt(0), 0);
}

// Oldest first: Ctrl+End takes the current row to the newest flow; while more arrive the view follows
// them and the current row goes on with the newest, unannounced, so that Up moves on from there without
// a jump. The selection, and so the detail, stays on the flow the key picked until the user moves.
TEST_F(RequestsWidgetTest, afterEndTheCurrentRowGoesOnWithTheNewestFlow) {
    auto* table = shownTable();
    QTableView* view = table->view();
    const QAbstractItemModel& model = *view->model();
    QScrollBar* bar = view->verticalScrollBar();

    std::vector<RequestRow> rows;
    const auto update = [&] {
        table->setRows(std::make_shared<const std::vector<RequestRow>>(rows), {}, false);
        table->setSelection(table->selection()); // as the tab does after each update
        QApplication::processEvents();
    };
    const auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(view, &down);
        QApplication::processEvents();
    };
    for (std::uint64_t id = 1; id <= 40; ++id) rows.push_back(live(id));
    update();
    view->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Home, Qt::ControlModifier); // a table's End alone goes to the row's last cell
    press(Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(view->currentIndex().row(), 39);
    ASSERT_EQ(picked, (std::vector<std::optional<std::uint64_t>>{1, 40}));
    ASSERT_EQ(bar->value(), bar->maximum());

    int currents = 0;
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, [&] { ++currents; });
    for (std::uint64_t id = 41; id <= 100; id += 3) {
        rows.push_back(live(id));
        rows.push_back(live(id + 1));
        rows.push_back(live(id + 2));
        update();
    }
    ASSERT_EQ(model.rowCount(), 100);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view->currentIndex().row(), 99) << "the current row stayed behind";
    EXPECT_EQ(currents, 0) << "each arriving row was announced";
    EXPECT_EQ(table->selection(), 40u);
    EXPECT_EQ(picked.size(), 2u);
    EXPECT_EQ(QApplication::focusWidget(), view);

    press(Qt::Key_Up);
    EXPECT_EQ(view->currentIndex().row(), 98);
    EXPECT_EQ(picked.back(), 99u);
    EXPECT_GE(bar->value(), bar->maximum() - 24) << "Up jumped back";
}

// The arrows move between rows; Tab and Shift+Tab leave the table for the controls around it instead
// of going from cell to cell.
TEST_F(RequestsWidgetTest, tabLeavesTheTable) {
    std::vector<std::optional<std::uint64_t>> picked;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton(QStringLiteral("Before"));
    auto* table = new RequestsTable(*store, {.selected = [&](auto id) { picked.push_back(id); }});
    auto* after = new QPushButton(QStringLiteral("After"));
    layout->addWidget(before);
    layout->addWidget(table);
    layout->addWidget(after);
    window.resize(700, 500);
    window.show();
    QApplication::setActiveWindow(&window);
    add(1, "a.test");
    add(2, "b.test");
    table->setRows(rowsOf(*store), {}, false);
    const auto press = [](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(QApplication::focusWidget(), &down);
        QApplication::processEvents();
    };
    before->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), table->view());
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_FALSE(picked.empty()) << "the arrows select rows";
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), table->view());
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

// A header click re-sorts the rows: the selected flow comes into view, also from the top of the list,
// and the current row stays on it.
TEST_F(RequestsWidgetTest, afterAHeaderClickTheSelectedRowIsInView) {
    std::vector<RequestRow> rows;
    for (std::uint64_t id = 1000; id >= 1; --id) rows.push_back(live(id, std::int64_t(id % 97) * 10));
    auto* table = shownTable();
    QTableView* view = table->view();
    const QAbstractItemModel& model = *view->model();
    // The tab's part: the rows in the order clicked, handed back with that order.
    const auto resort = [&](const std::vector<RowOrder>& order) {
        sortRows(rows, order);
        table->setSortOrder(order);
        table->setRows(std::make_shared<const std::vector<RequestRow>>(rows), {}, false);
        QApplication::processEvents();
    };
    table->setRows(std::make_shared<const std::vector<RequestRow>>(rows), {}, false);
    QApplication::processEvents();
    const auto inView = [&](std::uint64_t id) {
        const QRect r = view->visualRect(model.index(rowOfID(model, id), 0));
        return r.top() >= 0 && r.bottom() < view->viewport()->height();
    };
    click(view->viewport(), view->visualRect(model.index(3, 3)).center()); // flow 997, near the top
    ASSERT_EQ(table->selection(), 997u);

    struct Step {
        const char* what;
        int column;
    };
    for (const Step& step : {Step{"reversed: oldest first", 0}, Step{"back to newest first", 0},
                             Step{"by size", T::column(RowOrder::Key::size)},
                             Step{"by size, reversed", T::column(RowOrder::Key::size)},
                             Step{"by #: oldest first", 0}, Step{"newest first", 0}}) {
        SCOPED_TRACE(step.what);
        const auto before = table->sortOrder();
        view->horizontalHeader()->sectionClicked(step.column);
        ASSERT_NE(table->sortOrder(), before);
        resort(table->sortOrder());
        EXPECT_EQ(table->selection(), 997u);
        EXPECT_TRUE(inView(997)) << "the selected row is " << rowOfID(model, 997) << ", the view's top row "
                                 << view->rowAt(0);
        EXPECT_EQ(model.data(view->currentIndex(), Qt::UserRole).toULongLong(), 997u);
    }
}

// The stripes are drawn by the rows, not by their numbers: a flow arriving above the rows in view moves
// them down one row and their stripes go with them, at the top of the list and in the middle.
TEST_F(RequestsWidgetTest, theStripesStayWithTheirRowsAsFlowsArriveAbove) {
    auto* table = shownTable();
    QTableView* view = table->view();
    const QAbstractItemModel& model = *view->model();
    QScrollBar* bar = view->verticalScrollBar();
    std::vector<RequestRow> rows;
    std::uint64_t next = 1;
    const auto arrive = [&](int n) {
        for (int i = 0; i < n; ++i) rows.insert(rows.begin(), live(next++));
        table->setRows(std::make_shared<const std::vector<RequestRow>>(rows), {}, false);
        QApplication::processEvents();
    };
    // The background of a flow's row, where the URL ends and the cell is empty.
    const auto stripeOf = [&](std::uint64_t id) {
        const QImage shot = view->viewport()->grab().toImage();
        const QRect cell = view->visualRect(model.index(rowOfID(model, id), T::column(RowOrder::Key::url)));
        return shot.pixelColor(cell.right() - 3, cell.center().y());
    };
    arrive(80);
    ASSERT_NE(stripeOf(80), stripeOf(79)) << "no stripes to compare";
    for (const int value : {0, 30 * 24}) {
        bar->setValue(value);
        QApplication::processEvents();
        const std::uint64_t inView = model.data(model.index(view->rowAt(40), 0), Qt::UserRole).toULongLong();
        for (const int n : {1, 3, 2}) {
            SCOPED_TRACE(n);
            const QColor before = stripeOf(inView);
            arrive(n);
            ASSERT_GE(view->visualRect(model.index(rowOfID(model, inView), 0)).top(), 0);
            EXPECT_EQ(stripeOf(inView), before);
        }
    }
}

// Ids past 9,999 are whole in the # column; its least width follows them.
TEST_F(RequestsWidgetTest, theIdColumnShowsLargeIdsWhole) {
    auto* table = shownTable();
    QTableView* view = table->view();
    QFont font = Fonts::body();
    font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() - 1 : 12); // the cells' font
    const QFontMetrics fm(font);
    auto* header = view->horizontalHeader();
    for (const std::uint64_t id : {12'345ull, 199'999ull, 1'234'567ull}) {
        SCOPED_TRACE(id);
        table->setRows(std::make_shared<const std::vector<RequestRow>>(std::vector<RequestRow>{live(id), live(7)}), {},
                       false);
        const QString text = QString::number(id);
        const int room = header->sectionSize(0) - 2 * 5; // the cells' padding
        EXPECT_EQ(fm.elidedText(text, Qt::ElideRight, room), text) << header->sectionSize(0);
        // A drag cannot narrow it past its ids.
        header->resizeSection(0, 20);
        EXPECT_EQ(fm.elidedText(text, Qt::ElideRight, header->sectionSize(0) - 2 * 5), text);
    }
}
