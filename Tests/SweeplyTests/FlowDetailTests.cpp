#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QBrush>
#include <QBuffer>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KeyWalk.hpp"
#include "KitApp.hpp"
#include "Kit/Chip.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Spinner.hpp"
#include "Panes/Network/Requests/FlowDetail.hpp"
#include "Panes/Network/Requests/FlowSide.hpp"
#include "Panes/Network/Requests/RequestsSymbols.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

// Colours read as #rrggbb in failures.
static void PrintTo(const QColor& c, std::ostream* out) {
    *out << c.name(QColor::HexArgb).toStdString();
}
using Part = FlowDetailPart;
using Side = FlowDetailSide;

namespace {

const Date t0 = Date{} + 1000h;

Flow httpFlow(std::optional<ProxyResponse> response = std::nullopt) {
    Flow f{.id = 5, .kind = Flow::Kind::http, .method = "GET", .url = "https://a.test/x?q=1", .host = "a.test", .started = t0};
    f.request = ProxyRequest{.method = "GET", .url = f.url, .version = "HTTP/1.1", .headers = {{"host", "a.test"}},
                             .body = toBytes("hello"), .bodyLength = 5};
    f.response = std::move(response);
    return f;
}

ProxyResponse answer(std::string type, Bytes body, std::int64_t status = 200) {
    const auto n = static_cast<std::int64_t>(body.size());
    return ProxyResponse{.status = status, .version = "HTTP/1.1", .headers = {{"Content-Type", type}},
                         .body = std::move(body), .bodyLength = n, .at = t0 + 3ms};
}

Bytes pngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

// A PNG signature and header chunk claiming a picture of the given size, with nothing after it.
Bytes pngHeaderClaiming(std::uint32_t w, std::uint32_t h) {
    Bytes b = pngBytes(1, 1);
    const auto put = [&b](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    b.resize(33);
    return b;
}

// What a side shows now: the texts of its labels and text views, after dropped widgets are gone.
QStringList shown(QWidget* w) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>())
        if (!l->isHidden()) out << l->text();
    for (auto* e : w->findChildren<QPlainTextEdit*>()) out << e->toPlainText();
    return out;
}

// The kit's widgets have no meta-object of their own, so findChildren cannot tell them apart.
template <class T> std::vector<T*> kitChildren(QWidget* w) {
    std::vector<T*> out;
    for (auto* c : w->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
    return out;
}

bool spinning(QWidget* w) {
    return !kitChildren<Spinner>(w).empty();
}

std::shared_ptr<const Flow> share(Flow f) {
    return std::make_shared<const Flow>(std::move(f));
}

} // namespace

class FlowSideTest : public testing::Test {
  protected:
    void SetUp() override { test::kitApp(); }
};

TEST_F(FlowSideTest, startsOnHeadersAndBodyAndQuickSwitchesRenderOnce) {
    FlowSide request(share(httpFlow(answer("text/plain", toBytes("ok")))), Side::request);
    FlowSide response(share(httpFlow(answer("text/plain", toBytes("ok")))), Side::response);
    EXPECT_EQ(request.part(), Part::headers);
    EXPECT_EQ(response.part(), Part::body);
    ASSERT_TRUE(response.settle());
    EXPECT_EQ(response.renders(), 1);
    EXPECT_TRUE(shown(&response).contains("ok"));

    // Three switches inside the pause: only the last part chosen is rendered.
    request.setPart(Part::body);
    request.setPart(Part::raw);
    request.setPart(Part::cookies);
    request.setPart(Part::raw);
    ASSERT_TRUE(request.settle());
    EXPECT_EQ(request.renders(), 1);
    ASSERT_TRUE(request.rendered());
    EXPECT_EQ(request.rendered()->key.part, Part::raw);
    EXPECT_TRUE(request.rendered()->text.starts_with("GET /x?q=1 HTTP/1.1"));

    // A part the response does not offer is refused; the same key does not render again.
    response.setPart(Part::query);
    EXPECT_EQ(response.part(), Part::body);
    response.setFlow(share(httpFlow(answer("text/plain", toBytes("ok")))));
    ASSERT_TRUE(response.settle());
    EXPECT_EQ(response.renders(), 1);
}

TEST_F(FlowSideTest, aChangedKeyHidesTheOldRenderingUntilTheNewOneIsSet) {
    FlowSide side(share(httpFlow(answer("text/plain", toBytes("first")))), Side::response);
    ASSERT_TRUE(side.settle());
    EXPECT_TRUE(shown(&side).contains("first"));

    side.setFlow(share(httpFlow(answer("text/plain", toBytes("first and more")))));
    EXPECT_TRUE(spinning(&side));
    EXPECT_FALSE(shown(&side).contains("first"));
    ASSERT_TRUE(side.settle());
    EXPECT_FALSE(spinning(&side));
    EXPECT_TRUE(shown(&side).contains("first and more"));
    EXPECT_EQ(side.renders(), 2);
}

TEST_F(FlowSideTest, pendingErrorAndWebSocketContents) {
    struct Case {
        std::string name;
        Flow flow;
        Side side;
        std::vector<Part> parts;
        QString expected;
    };
    auto failed = httpFlow();
    failed.error = "refused";
    auto ws = httpFlow(answer("text/plain", {}, 101));
    ws.kind = Flow::Kind::websocket;
    auto truncated = httpFlow();
    truncated.request->truncated = true;
    const Case cases[] = {
        {"pending", httpFlow(), Side::response, {Part::headers, Part::cookies, Part::body, Part::raw},
         "Waiting for the response…"},
        {"failed headers", failed, Side::response, {Part::headers}, "None"},
        {"failed body", failed, Side::response, {Part::body}, "No body"},
        {"socket", ws, Side::response, {Part::body}, "No messages yet"},
        {"upgrade request", ws, Side::request, {Part::body}, "hello"},
        {"truncated", truncated, Side::request, {Part::body}, "Showing the first 10 MB."},
    };
    for (const auto& c : cases)
        for (const auto part : c.parts) {
            SCOPED_TRACE(c.name + " " + std::string(toRaw(part)));
            FlowSide side(share(c.flow), c.side);
            side.setPart(part);
            ASSERT_TRUE(side.settle());
            EXPECT_TRUE(shown(&side).contains(c.expected)) << shown(&side).join("|").toStdString();
        }
    // The error is noted on the response side only.
    FlowSide request(share(failed), Side::request), response(share(failed), Side::response);
    EXPECT_FALSE(shown(&request).contains("refused"));
    EXPECT_TRUE(shown(&response).contains("refused"));
}

TEST_F(FlowSideTest, aWebSocketListEndsWithTheMessagesNotKeptAndFollowsTheirCount) {
    auto ws = httpFlow(answer("text/plain", {}, 101));
    ws.kind = Flow::Kind::websocket;
    ws.append(ProxyWSMessage{.opcode = "text", .data = toBytes("first"), .length = 5});
    ws.append(ProxyWSMessage{.opcode = "text", .data = toBytes("second"), .length = 6});
    FlowSide side(share(ws), Side::response);
    side.setPart(Part::body);
    const auto rows = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList out;
        const auto views = side.findChildren<QListView*>();
        if (views.size() != 1) return out;
        for (int i = 0; i < views[0]->model()->rowCount(); ++i) out << views[0]->model()->index(i, 0).data().toString();
        return out;
    };
    EXPECT_EQ(rows(), (QStringList{"first", "second"}));
    // The count grows while the held messages stay as they are: the last row follows it all the same.
    for (const std::int64_t more : {1, 3994998}) {
        ws.append(ProxyWSMessage{.opcode = "omitted", .length = 0, .omitted = more});
        side.setFlow(share(ws));
        EXPECT_EQ(rows().back(), QString::fromStdString(*FlowDetailText::messagesNotKept(ws)));
        EXPECT_EQ(rows().size(), 3);
    }
    EXPECT_EQ(rows().back(), "3994999 more messages not kept");
}

TEST_F(FlowSideTest, imagesDecodeOffTheMainThreadWithinALimit) {
    FlowSide good(share(httpFlow(answer("image/png", pngBytes(40, 20)))), Side::response);
    ASSERT_TRUE(good.settle());
    ASSERT_TRUE(good.image());
    EXPECT_EQ(good.image()->size(), QSize(40, 20));

    // Under Raw the same body is text, not a picture.
    good.setPart(Part::raw);
    ASSERT_TRUE(good.settle());
    EXPECT_FALSE(good.image());

    for (const auto& body : {pngHeaderClaiming(30000, 30000), toBytes("not a picture")}) {
        FlowSide bad(share(httpFlow(answer("image/png", body))), Side::response);
        ASSERT_TRUE(bad.settle());
        EXPECT_FALSE(bad.image());
        EXPECT_TRUE(shown(&bad).contains("Can't show this image"));
    }
    EXPECT_TRUE(decodeBodyImage(pngHeaderClaiming(30000, 30000)).isNull());
}

TEST_F(FlowSideTest, jsonTreeSwitchShowsExpandableRows) {
    FlowSide side(share(httpFlow(answer("application/json", toBytes(R"({"b":{"c":[1,2]},"a":1})")))), Side::response);
    ASSERT_TRUE(side.settle());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto boxes = side.findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "Tree");
    EXPECT_TRUE(side.findChildren<QTreeView*>().isEmpty());

    side.setTree(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto views = side.findChildren<QTreeView*>();
    ASSERT_EQ(views.size(), 1);
    auto* model = views[0]->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data().toString(), "a"); // members in the document's order
    const auto b = model->index(0, 0);
    EXPECT_EQ(model->index(0, 0).data().toString(), "b");
    EXPECT_EQ(model->index(0, 1).data().toString(), "{1}");
    ASSERT_TRUE(model->hasChildren(b));
    const auto c = model->index(0, 0, b);
    EXPECT_EQ(model->parent(c), b);
    EXPECT_EQ(model->rowCount(c), 2);
    EXPECT_EQ(model->index(1, 1, c).data().toString(), "2");
    views[0]->expandAll();
    EXPECT_TRUE(views[0]->isExpanded(c));
    // Rows are laid out, not only present in the model.
    EXPECT_GT(views[0]->visualRect(model->index(1, 1, c)).height(), 0);

    // The switch keeps its value for the next body; a JSON body without a tree offers no switch.
    side.setFlow(share(httpFlow(answer("application/json", toBytes("{broken")))));
    ASSERT_TRUE(side.settle());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(side.tree());
    EXPECT_TRUE(side.findChildren<QCheckBox*>().isEmpty());
    EXPECT_TRUE(shown(&side).contains("{broken"));
}

TEST_F(FlowSideTest, hostileJsonAndADyingViewNeitherCrashNorStall) {
    Bytes deep(100000, '[');
    deep.insert(deep.end(), 100000, ']');
    FlowSide side(share(httpFlow(answer("application/json", deep))), Side::response);
    ASSERT_TRUE(side.settle());
    ASSERT_TRUE(side.rendered());
    EXPECT_EQ(side.rendered()->tree, std::nullopt);
    EXPECT_EQ(side.rendered()->text.size(), 200000u);

    // Deleted while its render runs: the late result goes nowhere.
    auto* dying = new FlowSide(share(httpFlow(answer("application/json", Bytes(4000000, '[')))), Side::response);

    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    delete dying;
    std::this_thread::sleep_for(300ms);
    QCoreApplication::processEvents();
}

class FlowDetailTest : public testing::Test {
  protected:
    void SetUp() override { test::kitApp(); }

    FlowDetail::Callbacks record() {
        return {.onEnableSSL = [this](const std::string& h) { calls.push_back("enable " + h); },
                .onShowHost = [this](const std::string& h) { calls.push_back("show " + h); },
                .onCopy = [this](const std::string& t) { calls.push_back("copy " + t); },
                .onClose = [this] { calls.push_back("close"); }};
    }
    std::vector<std::string> calls;
};

TEST_F(FlowDetailTest, tunnelsExplainAndTheButtonCallsBack) {
    Flow tunnel{.id = 3, .kind = Flow::Kind::tunnel, .method = "CONNECT", .url = "https://bank.test:443", .host = "bank.test"};
    struct Case {
        ProxyRules rules;
        QString button;
        bool enabled;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{}, "Enable SSL Proxying for bank.test", true, {"enable bank.test"}},
        {{{"bank.test"}, {}}, "Show bank.test requests", true, {"show bank.test"}},
        {{{"bank.test"}, {"*.test"}}, "bank.test is in Never decrypt", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        calls.clear();
        FlowDetail d(tunnel, c.rules, record());
        QPushButton* button = nullptr;
        for (auto* b : d.findChildren<QPushButton*>())
            if (b->text() == c.button) button = b;
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        button->click();
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(d.findChild<QSplitter*>()->isHidden() || !d.findChild<QSplitter*>()->isVisibleTo(&d));
        ASSERT_EQ(kitChildren<Chip>(&d).size(), 1);
    }
}

TEST_F(FlowDetailTest, copyMenuCloseAndEscape) {
    for (const auto kind : {Flow::Kind::http, Flow::Kind::tunnel}) {
        calls.clear();
        auto flow = httpFlow(answer("text/plain", toBytes("ok")));
        flow.kind = kind;
        FlowDetail d(flow, {}, record());
        QMenu* menu = d.findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        const auto actions = menu->actions();
        ASSERT_EQ(actions.size(), 3);
        EXPECT_EQ(actions[0]->text(), "Copy URL");
        EXPECT_EQ(actions[1]->text(), "Copy as cURL");
        EXPECT_EQ(actions[2]->text(), "Copy as fetch");
        EXPECT_TRUE(actions[0]->isEnabled());
        EXPECT_EQ(actions[1]->isEnabled(), kind == Flow::Kind::http);
        EXPECT_EQ(actions[2]->isEnabled(), kind == Flow::Kind::http);
        actions[0]->trigger();
        if (kind == Flow::Kind::http) actions[1]->trigger();

        QToolButton* close = nullptr;
        for (auto* b : d.findChildren<QToolButton*>())
            if (b->toolTip() == "Close") close = b;
        ASSERT_NE(close, nullptr);
        close->click();
        // Escape pressed inside a side reaches the drawer like the close button.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(d.findChildren<QLabel*>().last(), &escape);

        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[0], "copy https://a.test/x?q=1");
        if (kind == Flow::Kind::http) EXPECT_TRUE(calls[1].starts_with("copy curl")) << calls[1];
        EXPECT_EQ(std::vector(calls.end() - 2, calls.end()), (std::vector<std::string>{"close", "close"}));
    }
}

TEST_F(FlowDetailTest, redrawsKeepEachSidesPartAndFollowTheFlow) {
    FlowDetail d(httpFlow(), {}, record());
    d.requestSide()->setPart(Part::query);
    EXPECT_EQ(kitChildren<Chip>(&d).at(0)->text(), "…");
    d.setFlow(httpFlow(answer("text/plain", toBytes("late"), 503)), {});
    EXPECT_EQ(d.requestSide()->part(), Part::query);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto chips = kitChildren<Chip>(&d);
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->text(), "503");
    EXPECT_EQ(chips[0]->tone(), Tone::close);
    ASSERT_TRUE(d.responseSide()->settle());
    EXPECT_TRUE(shown(d.responseSide()).contains("late"));
}

namespace {

Flow liveSocket(int messages) {
    auto ws = httpFlow(answer("text/plain", {}, 101));
    ws.kind = Flow::Kind::websocket;
    for (int i = 0; i < messages; ++i) {
        const auto text = "message " + std::to_string(i);
        ws.append(ProxyWSMessage{.outgoing = i % 2 == 0, .opcode = "text", .data = toBytes(text),
                                 .length = std::int64_t(text.size())});
    }
    return ws;
}

void more(Flow& ws, int messages) {
    const auto from = int(ws.messages.size());
    for (int i = from; i < from + messages; ++i) {
        const auto text = "message " + std::to_string(i);
        ws.append(ProxyWSMessage{.opcode = "text", .data = toBytes(text), .length = std::int64_t(text.size())});
    }
}

// The ways a live connection's value grows between two redraws.
struct Growth {
    std::string name;
    std::function<void(Flow&)> grow;
};

std::vector<Growth> growths() {
    return {
        {"messages", [](Flow& ws) { more(ws, 40); }},
        {"a tally not kept", [](Flow& ws) { ws.append(ProxyWSMessage{.opcode = "omitted", .length = 90, .omitted = 3}); }},
        {"messages before the tally", [](Flow& ws) { more(ws, 5); }},
        {"the tally grows", [](Flow& ws) { ws.append(ProxyWSMessage{.opcode = "omitted", .length = 9, .omitted = 1}); }},
        {"size and duration",
         [](Flow& ws) {
             ws.response->bodyLength += 2048;
             ws.response->at += 250ms;
         }},
        {"bodies dropped to save memory",
         [](Flow& ws) {
             for (auto& m : ws.messages) m.data = Bytes{};
             ws.messageBytes = 0;
             ws.bodiesDropped = true;
         }},
    };
}

void settleWidgets() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST_F(FlowSideTest, aLiveMessageListGrowsInPlaceAndKeepsTheReadersPlace) {
    struct Case {
        std::string name;
        bool atEnd; // End pressed in the list, else a row and a place in the middle
    };
    for (const Case& c : {Case{"scrolled to the end", true}, Case{"scrolled to the middle", false}}) {
        SCOPED_TRACE(c.name);
        auto ws = liveSocket(60);
        auto* side = new FlowSide(share(ws), Side::response);
        const auto window = keywalk::window(side, {420, 320});
        settleWidgets();
        const auto views = side->findChildren<QListView*>();
        ASSERT_EQ(views.size(), 1);
        QListView* list = views[0];
        QAbstractItemModel* model = list->model();
        int resets = 0;
        QObject::connect(model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
        auto* bar = list->verticalScrollBar();
        list->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(keywalk::focused(), list);
        if (c.atEnd) {
            keywalk::press(Qt::Key_End);
        } else {
            list->setCurrentIndex(model->index(5, 0));
            bar->setValue(bar->maximum() / 2);
        }
        settleWidgets();
        ASSERT_GT(bar->maximum(), 0) << "the list must scroll for this test";
        ASSERT_EQ(bar->value() == bar->maximum(), c.atEnd);
        const int current = list->currentIndex().row();
        ASSERT_TRUE(!c.atEnd || current == model->rowCount() - 1);
        const int place = bar->value();

        for (const auto& g : growths()) {
            SCOPED_TRACE(g.name);
            const int rowsBefore = model->rowCount();
            const int endBefore = bar->maximum();
            g.grow(ws);
            side->setFlow(share(ws));
            settleWidgets();
            const auto now = side->findChildren<QListView*>();
            ASSERT_EQ(now.size(), 1);
            ASSERT_EQ(now[0], list) << "the list was built anew";
            EXPECT_EQ(list->model(), model);
            EXPECT_EQ(resets, 0);
            EXPECT_EQ(keywalk::focused(), list);
            // At the end the current row goes on with the newest, like a log that follows; elsewhere it stays.
            const int currentNow = c.atEnd ? model->rowCount() - 1 : current;
            EXPECT_EQ(list->currentIndex().row(), currentNow);
            EXPECT_TRUE(list->selectionModel()->isRowSelected(currentNow, {}));
            EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
            const auto notKept = FlowDetailText::messagesNotKept(ws);
            ASSERT_EQ(model->rowCount(), int(ws.messages.size()) + (notKept ? 1 : 0));
            if (notKept) EXPECT_EQ(model->index(model->rowCount() - 1, 0).data().toString(), QString::fromStdString(*notKept));
            if (c.atEnd) {
                EXPECT_EQ(bar->value(), bar->maximum());
                if (model->rowCount() > rowsBefore) EXPECT_GT(bar->maximum(), endBefore);
            } else {
                EXPECT_EQ(bar->value(), place);
            }
        }
        EXPECT_TRUE(model->index(0, 0).data().toString().startsWith("Not kept: ")) << "the rows read the dropped payloads";
        if (c.atEnd) {
            // Up goes on from the newest row and the view stays at the end, not hundreds of rows back.
            const int end = bar->maximum();
            keywalk::press(Qt::Key_Up);
            settleWidgets();
            EXPECT_EQ(list->currentIndex().row(), model->rowCount() - 2);
            EXPECT_GE(bar->value(), end - list->viewport()->height());
        }

        // Another flow is another list.
        auto other = liveSocket(3);
        other.id = ws.id + 1;
        side->setFlow(share(other));
        settleWidgets();
        const auto now = side->findChildren<QListView*>();
        ASSERT_EQ(now.size(), 1);
        EXPECT_EQ(now[0]->model()->rowCount(), 3);
    }
}

// Scrolled to the end the list follows new messages; a row the reader steps to from the newest (End, then
// Up) stops that, so the row stays in view while messages arrive, until End follows them again.
TEST(MessagesFollow, theListFollowsWhileTheCurrentRowIsTheNewestOrNone) {
    struct Case {
        const char* what;
        bool atEnd;
        std::optional<int> current;
        bool currentInView;
        MessagesFollow want;
    };
    const Case cases[] = {
        {"at the end, no current row", true, std::nullopt, false, {.scroll = true}},
        {"at the end on the newest (End)", true, 9, true, {.scroll = true, .current = true}},
        {"at the end, stepped up from the newest", true, 8, true, {}},
        {"at the end, a current row scrolled out of view", true, 2, false, {.scroll = true}},
        {"elsewhere on the newest", false, 9, true, {}},
        {"elsewhere", false, 3, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(messagesFollow(c.atEnd, c.current, 9, c.currentInView), c.want);
    }
}

TEST_F(FlowSideTest, afterEndThenUpTheRowStaysInViewWhileMessagesArrive) {
    auto ws = liveSocket(60);
    auto* side = new FlowSide(share(ws), Side::response);
    const auto window = keywalk::window(side, {420, 320});
    settleWidgets();
    const auto views = side->findChildren<QListView*>();
    ASSERT_EQ(views.size(), 1);
    QListView* list = views[0];
    const QAbstractItemModel* model = list->model();
    QScrollBar* bar = list->verticalScrollBar();
    const auto inView = [&](int row) { return list->viewport()->rect().contains(list->visualRect(model->index(row, 0))); };
    const auto arrive = [&](int n) {
        more(ws, n);
        side->setFlow(share(ws));
        settleWidgets();
    };
    list->setFocus(Qt::TabFocusReason);
    keywalk::press(Qt::Key_End);
    keywalk::press(Qt::Key_Up);
    settleWidgets();
    const int stepped = list->currentIndex().row();
    ASSERT_EQ(stepped, model->rowCount() - 2);
    ASSERT_TRUE(inView(stepped));
    for (int i = 0; i < 4; ++i) {
        arrive(15);
        EXPECT_EQ(list->currentIndex().row(), stepped);
        EXPECT_TRUE(inView(stepped)) << "after " << (i + 1) * 15 << " more";
    }
    EXPECT_LT(bar->value(), bar->maximum());

    keywalk::press(Qt::Key_End);
    arrive(15);
    EXPECT_EQ(list->currentIndex().row(), model->rowCount() - 1);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A text message whose payload was not kept reads as its note alone, on one line like its neighbours; one
// kept in part says so above what is shown.
TEST_F(FlowSideTest, aMessageNotKeptIsOneLineAndOneCutShort) {
    auto ws = httpFlow(answer("text/plain", {}, 101));
    ws.kind = Flow::Kind::websocket;
    ws.append(ProxyWSMessage{.opcode = "text", .data = toBytes("plain"), .length = 5});
    ws.append(ProxyWSMessage{.opcode = "text", .data = {}, .length = 40000});
    ws.append(ProxyWSMessage{.opcode = "text", .data = toBytes("abcd"), .length = 40000});
    auto* side = new FlowSide(share(ws), Side::response);
    const auto window = keywalk::window(side, {420, 320});
    settleWidgets();
    const auto views = side->findChildren<QListView*>();
    ASSERT_EQ(views.size(), 1);
    const auto row = [&](int i) { return views[0]->model()->index(i, 0); };
    const auto cut = [&](int i) { return QString::fromStdString(*FlowDetailText::messageCut(ws.messages[std::size_t(i)])); };
    EXPECT_TRUE(cut(1).startsWith("Not kept: "));
    EXPECT_EQ(row(1).data().toString(), cut(1));
    EXPECT_EQ(views[0]->visualRect(row(1)).height(), views[0]->visualRect(row(0)).height());
    EXPECT_EQ(row(2).data().toString(), cut(2) + "\nabcd");
    EXPECT_GT(views[0]->visualRect(row(2)).height(), views[0]->visualRect(row(0)).height());
}

// The drawer placed as the Requests tab places it: its width given, whatever its minimum.
// Side by side where both pickers fit; in a small window's drawer the sides take turns at its whole
// width and height, the switch naming them beside the part picker, or above it where it is narrower.
TEST_F(FlowDetailTest, bothPartBarsAreWholeAndApartAtEveryWidth) {
    struct Case {
        std::string name;
        int width;
        bool sideBySide;
        bool switchBeside;
    };
    // A 900 px window leaves the drawer what the sidebar's rail, the pane's padding, the card and the
    // request list's own sidebar do not take; the dashboard's full sidebar takes 148 more.
    const Case cases[] = {
        {"a 900 px window", 900 - 72 - 2 * 28 - 2 * 6 - 201, false, true},
        {"a 900 px window with the full sidebar", 900 - 220 - 2 * 28 - 2 * 6 - 201, false, false},
        {"a wide window", 1000, true, false},
    };
    const auto rectIn = [](QWidget* w, QWidget* in) { return QRect(w->mapTo(in, QPoint(0, 0)), w->size()); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        Theme::sweeplyLook(&host);
        auto* d = new FlowDetail(liveSocket(3), {}, record(), &host);
        host.resize(c.width, 300);
        d->setGeometry(0, 0, c.width, 300);
        host.show();
        settleWidgets();
        ASSERT_EQ(d->width(), c.width);
        EXPECT_EQ(d->sidesTakeTurns(), !c.sideBySide);
        EXPECT_EQ(d->sideSwitch()->isVisible(), !c.sideBySide);
        // The picker of a shown side, whole, and whether its title is shown above it.
        const auto barOf = [&](FlowSide* side) {
            auto pickers = kitChildren<PillTabs>(side);
            std::erase(pickers, d->sideSwitch());
            EXPECT_EQ(pickers.size(), 1u);
            if (pickers.empty()) return std::pair(QRect(), false);
            const QRect bar = rectIn(pickers[0], d);
            EXPECT_TRUE(d->rect().contains(bar)) << "cut by the drawer";
            EXPECT_TRUE(rectIn(side, d).contains(bar)) << "cut by its side";
            QLabel* title = nullptr;
            for (auto* l : side->findChildren<QLabel*>())
                if (l->text() == QString::fromStdString(std::string(toRaw(side->side())))) title = l;
            EXPECT_NE(title, nullptr);
            if (title && title->isVisible()) {
                const QRect named = rectIn(title, d);
                EXPECT_TRUE(rectIn(side, d).contains(named));
                EXPECT_LT(named.bottom(), bar.top());
            }
            return std::pair(bar, title && title->isVisible());
        };
        if (c.sideBySide) {
            std::vector<QRect> bars, sides;
            for (FlowSide* side : {d->requestSide(), d->responseSide()}) {
                ASSERT_TRUE(side->isVisible());
                const auto [bar, titled] = barOf(side);
                EXPECT_TRUE(titled);
                bars.push_back(bar);
                sides.push_back(rectIn(side, d));
            }
            EXPECT_FALSE(sides[0].intersects(sides[1]));
            EXPECT_EQ(bars[0].top(), bars[1].top());
            EXPECT_LT(bars[0].right(), bars[1].left());
            continue;
        }
        for (const Side turn : {Side::response, Side::request}) {
            SCOPED_TRACE(std::string(toRaw(turn)));
            d->sideSwitch()->button(QString::fromStdString(std::string(toRaw(turn))))->click();
            settleWidgets();
            ASSERT_EQ(d->turn(), turn);
            FlowSide* shown = turn == Side::request ? d->requestSide() : d->responseSide();
            FlowSide* other = turn == Side::request ? d->responseSide() : d->requestSide();
            ASSERT_TRUE(shown->isVisible());
            EXPECT_FALSE(other->isVisible());
            const auto [bar, titled] = barOf(shown);
            EXPECT_FALSE(titled) << "the switch names the side";
            const QRect switchBar = rectIn(d->sideSwitch(), d);
            EXPECT_TRUE(d->rect().contains(switchBar));
            if (c.switchBeside) {
                EXPECT_TRUE(rectIn(shown, d).contains(switchBar));
                EXPECT_LT(switchBar.right(), bar.left());
                EXPECT_TRUE(bar.contains(bar.left(), switchBar.center().y())) << "not on the picker's row";
            } else {
                EXPECT_LT(switchBar.bottom(), bar.top());
            }
            // The whole drawer under the switch, not half of it.
            const QRect whole = rectIn(shown, d);
            EXPECT_EQ(whole.width(), d->width());
            EXPECT_GE(whole.bottom(), d->height() - 2);
            EXPECT_GT(whole.height(), d->height() / 2 + 40);
        }
    }
}

TEST_F(FlowDetailTest, aGrowingFlowKeepsTheHeadersButtonsAndTheFocusOnThem) {
    auto ws = liveSocket(10);
    auto* d = new FlowDetail(ws, {}, record());
    const auto window = keywalk::window(d, {900, 400});
    settleWidgets();
    const auto button = [d](const QString& name) -> QToolButton* {
        for (auto* b : d->findChildren<QToolButton*>())
            if (b->text() == name || b->toolTip() == name) return b;
        return nullptr;
    };
    QToolButton* copy = button("Copy");
    QToolButton* close = button("Close");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(close, nullptr);
    const auto labels = [d] {
        QStringList out;
        for (auto* l : d->findChildren<QLabel*>())
            if (l->isVisible()) out << l->text();
        return out;
    };

    copy->setFocus(Qt::TabFocusReason);
    for (QToolButton* focus : {copy, close}) {
        if (focus == close) {
            keywalk::press(Qt::Key_Tab);
            ASSERT_EQ(keywalk::focused(), close) << "Tab goes from Copy to Close";
        }
        for (const auto& g : growths()) {
            SCOPED_TRACE(g.name);
            g.grow(ws);
            d->setFlow(ws, {});
            settleWidgets();
            EXPECT_EQ(button("Copy"), copy);
            EXPECT_EQ(button("Close"), close);
            EXPECT_EQ(keywalk::focused(), focus);
            // The figures follow the flow.
            EXPECT_TRUE(labels().contains(QString::fromStdString(*FlowDetailText::size(ws)))) << labels().join("|").toStdString();
            EXPECT_TRUE(labels().contains(QString::fromStdString(*FlowDetailText::duration(ws))));
        }
    }
    // From Close on to the request side's controls, not out of the drawer.
    keywalk::press(Qt::Key_Tab);
    EXPECT_TRUE(d->requestSide()->isAncestorOf(keywalk::focused()))
        << (keywalk::focused() ? keywalk::nameOf(keywalk::focused()).toStdString() : "nothing");
}

TEST_F(FlowDetailTest, aTunnelsChipDrawsTheTablesPadlock) {
    Flow tunnel{.id = 3, .kind = Flow::Kind::tunnel, .method = "CONNECT", .url = "https://bank.test:443", .host = "bank.test"};
    FlowDetail d(tunnel, {}, record());
    const auto chips = kitChildren<Chip>(&d);
    ASSERT_EQ(chips.size(), 1);
    auto* chip = dynamic_cast<SymbolChip*>(chips[0]);
    ASSERT_NE(chip, nullptr) << "the chip writes " << chips[0]->text().toStdString();
    EXPECT_EQ(chip->symbol(), lockSymbol);
    EXPECT_FALSE(chip->text().contains(QString::fromUtf8("\U0001F512")));
    // Spoken as the table's code cell speaks a tunnel.
    EXPECT_EQ(chip->accessibleName(), QString::fromUtf8("\U0001F512"));

    // The padlock's solid body is painted in the chip's text colour under its middle, whatever fonts there are.
    chip->resize(chip->sizeHint());
    const QImage image = chip->grab().toImage();
    const QColor ink = Theme::shared().color(toneColors(chip->tone()).foreground);
    const QColor body = image.pixelColor(image.width() / 2, image.height() / 2 + 3);
    EXPECT_EQ(body.rgb(), ink.rgb()) << body.name().toStdString() << " " << ink.name().toStdString();
    // Switching to an answered request puts the status text back.
    d.setFlow(httpFlow(answer("text/plain", toBytes("ok"))), {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto after = kitChildren<Chip>(&d);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(dynamic_cast<SymbolChip*>(after[0]), nullptr);
    EXPECT_EQ(after[0]->text(), "200");
}

namespace {

// The colour a view's delegate writes a cell's text in: the model's own, else the view's text colour.
QColor drawnText(const QAbstractItemView* view, const QModelIndex& index) {
    const QVariant own = index.data(Qt::ForegroundRole);
    if (own.typeId() == QMetaType::QBrush) return own.value<QBrush>().color();
    if (own.typeId() == QMetaType::QColor) return own.value<QColor>();
    return view->palette().color(QPalette::Text);
}

// The strongest colour of a row's arrow, as drawn on a row in that state.
QColor arrowInk(const QModelIndex& index, QIcon::Mode mode = QIcon::Normal) {
    const QImage image = index.data(Qt::DecorationRole).value<QIcon>().pixmap(QSize(14, 14), mode).toImage();
    QColor ink(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() > ink.alpha()) ink = c;
    return ink;
}

QPalette darkDesktopPalette() {
    QPalette p(QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    return p;
}

} // namespace

// The desktop turns dark while a detail is open: its palette changes, or only its colour-scheme setting
// does. The header values and the message rows shown, and those of a list built afterwards, take the new
// scheme's colours at once, and the old ones again on the way back.
TEST_F(FlowDetailTest, everyViewFollowsASwitchOfScheme) {
    const QPalette desktop = QApplication::palette();
    auto& theme = Theme::shared();
    theme.setAppearance(Appearance::system);
    struct Case {
        std::string name;
        std::function<void(bool dark)> turn;
    };
    const Case cases[] = {
        {"the desktop's palette", [&](bool dark) { QApplication::setPalette(dark ? darkDesktopPalette() : desktop); }},
        {"the desktop's setting",
         [&](bool dark) { theme.setDesktopPreference(dark ? std::optional(Scheme::dark) : std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(theme.scheme(), Scheme::light);
        auto ws = liveSocket(4);
        ws.append(ProxyWSMessage{.opcode = "omitted", .length = 90, .omitted = 3});
        auto* d = new FlowDetail(ws, {}, record());
        const auto window = keywalk::window(d, {1000, 400});
        settleWidgets();
        const auto expectColours = [&](Scheme scheme) {
            SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
            ASSERT_EQ(theme.scheme(), scheme);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const QColor text = colorOf(Palette::text, scheme), secondary = colorOf(Palette::textSecondary, scheme);
            const auto tables = d->requestSide()->findChildren<QTableView*>();
            ASSERT_EQ(tables.size(), 1);
            const auto* headers = tables[0]->model();
            ASSERT_GT(headers->rowCount(), 0);
            for (int row = 0; row < headers->rowCount(); ++row) {
                EXPECT_EQ(drawnText(tables[0], headers->index(row, 0)), secondary) << "name " << row;
                EXPECT_EQ(drawnText(tables[0], headers->index(row, 1)), text) << "value " << row;
            }
            const auto lists = d->responseSide()->findChildren<QListView*>();
            ASSERT_EQ(lists.size(), 1);
            const auto* messages = lists[0]->model();
            const int last = messages->rowCount() - 1;
            for (int row = 0; row < last; ++row)
                EXPECT_EQ(drawnText(lists[0], messages->index(row, 0)), text) << "message " << row;
            EXPECT_EQ(drawnText(lists[0], messages->index(last, 0)), secondary) << "the tally";
            EXPECT_EQ(QColor(arrowInk(messages->index(1, 0)).rgb()), colorOf(Palette::accent, scheme)) << "incoming";
            // On the selection's teal, in the highlight's text colour.
            for (const int row : {0, 1})
                EXPECT_EQ(QColor(arrowInk(messages->index(row, 0), QIcon::Selected).rgb()),
                          colorOf(Palette::onPrimary, scheme))
                    << "selected " << row;
        };
        expectColours(Scheme::light);
        c.turn(true);
        settleWidgets();
        expectColours(Scheme::dark);
        // Another flow's list and headers, built after the switch.
        auto other = liveSocket(6);
        other.id = ws.id + 1;
        other.request->headers.push_back({"accept", "*/*"});
        other.append(ProxyWSMessage{.opcode = "omitted", .length = 9, .omitted = 1});
        d->setFlow(other, {});
        settleWidgets();
        expectColours(Scheme::dark);
        c.turn(false);
        settleWidgets();
        expectColours(Scheme::light);
    }
}
