// The flow detail drawer for each kind of captured flow, with fixture flows.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTreeView>
#include <QVBoxLayout>
#include <chrono>

#include "Kit/Theme.hpp"
#include "Panes/Network/Requests/FlowDetail.hpp"
#include "Panes/Network/Requests/FlowSide.hpp"
#include "Screens.hpp"

using namespace sweeply;
using namespace std::chrono_literals;
using screens::AddScreen;

namespace {

const Date started = Date{} + 480000h;
const QSize drawerSize{920, 380};

Flow base(std::uint64_t id, std::string method, std::string url, std::string host) {
    Flow f{.id = id, .kind = Flow::Kind::http, .method = method, .url = url, .host = host, .started = started};
    f.request = ProxyRequest{.id = id,
                             .method = method,
                             .url = url,
                             .version = "HTTP/1.1",
                             .headers = {{"host", host}, {"user-agent", "curl/8.4.0"}, {"accept", "*/*"},
                                         {"cookie", "session=3f9a1c; theme=dark"}},
                             .at = started};
    return f;
}

ProxyResponse response(std::int64_t status, std::string type, std::string body, std::chrono::microseconds after) {
    ProxyResponse r{.status = status,
                    .version = "HTTP/1.1",
                    .headers = {{"content-type", type}, {"content-length", std::to_string(body.size())},
                                {"set-cookie", "seen=1; Path=/; HttpOnly"}},
                    .body = toBytes(body),
                    .bodyLength = static_cast<std::int64_t>(body.size()),
                    .at = started + after};
    return r;
}

Bytes png() {
    QImage image(240, 120, QImage::Format_ARGB32);
    image.fill(QColor(0x0B, 0x6B, 0x63));
    QPainter p(&image);
    p.setBrush(QColor(0xF5, 0xA5, 0x24));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(80, 20, 80, 80));
    p.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

QWidget* drawer(Flow flow, ProxyRules rules = {}, std::optional<FlowDetailPart> requestPart = std::nullopt,
                bool tree = false) {
    auto* d = new FlowDetail(std::move(flow), std::move(rules), {});
    if (requestPart) d->requestSide()->setPart(*requestPart);
    d->responseSide()->setTree(tree);
    d->requestSide()->settle();
    d->responseSide()->settle();
    for (auto* view : d->findChildren<QTreeView*>()) view->expandToDepth(1);
    return d;
}

Flow jsonFlow() {
    auto f = base(1, "GET", "https://api.shop.test/v2/orders?page=2&sort=desc", "api.shop.test");
    f.response = response(200, "application/json",
                          R"({"orders":[{"id":1041,"total":23.5,"items":["mug","tea"]},{"id":1042,"total":8,"items":[]}],)"
                          R"("next":"https://api.shop.test/v2/orders?page=3","more":true})",
                          12400us);
    return f;
}

const AddScreen jsonText("flow-detail-json", [] { return drawer(jsonFlow()); }, drawerSize);
const AddScreen jsonTree("flow-detail-json-tree", [] { return drawer(jsonFlow(), {}, FlowDetailPart::query, true); },
                         drawerSize);

const AddScreen pending("flow-detail-pending", [] {
    auto f = base(2, "POST", "https://uploads.test/files", "uploads.test");
    f.request->headers.push_back({"content-type", "text/plain"});
    f.request->body = toBytes("Notes for the meeting on Thursday: bring the draft budget and the new floor plan.");
    f.request->bodyLength = static_cast<std::int64_t>(f.request->body.size());
    return drawer(f, {}, FlowDetailPart::body);
}, drawerSize);

const AddScreen failed("flow-detail-error", [] {
    auto f = base(3, "GET", "https://flaky.test/health", "flaky.test");
    f.error = "The upstream server closed the connection before answering.";
    return drawer(f);
}, drawerSize);

const AddScreen notFound("flow-detail-binary", [] {
    auto f = base(4, "GET", "https://cdn.test/blob.bin", "cdn.test");
    std::string blob;
    for (int i = 0; i < 300; ++i) blob += static_cast<char>((i * 37) & 0xFF);
    f.response = response(404, "application/octet-stream", blob, 1500us);
    return drawer(f, {}, FlowDetailPart::raw);
}, drawerSize);

// A response the engine passed on without its body: the app was behind on reading the traffic.
const AddScreen notKept("flow-detail-body-not-kept", [] {
    auto f = base(11, "GET", "https://downloads.test/files/archive-7.bin", "downloads.test");
    f.response = response(200, "application/octet-stream", "", 48200us);
    f.response->headers[1].value = "1048576";
    f.response->bodyLength = 1048576;
    f.response->truncated = true;
    return drawer(f);
}, drawerSize);

const AddScreen image("flow-detail-image", [] {
    auto f = base(5, "GET", "https://images.test/logo.png", "images.test");
    const auto bytes = png();
    f.response = response(200, "image/png", std::string(bytes.begin(), bytes.end()), 48000us);
    return drawer(f);
}, drawerSize);

Flow socketFlow() {
    auto f = base(6, "GET", "wss://chat.test/socket", "chat.test");
    f.kind = Flow::Kind::websocket;
    f.response = response(101, "text/plain", "", 30000us);
    f.append(ProxyWSMessage{.id = 6, .outgoing = true, .opcode = "text", .data = toBytes(R"({"type":"hello","room":"general"})"), .length = 33, .at = started + 40ms});
    f.append(ProxyWSMessage{.id = 6, .outgoing = false, .opcode = "text", .data = toBytes(R"({"type":"welcome","users":12})"), .length = 29, .at = started + 60ms});
    f.append(ProxyWSMessage{.id = 6, .outgoing = false, .opcode = "binary", .data = {}, .length = 12, .at = started + 90ms});
    f.append(ProxyWSMessage{.id = 6, .outgoing = true, .opcode = "ping", .data = {}, .length = 0, .at = started + 120ms});
    // A text payload past the budget: its row is the note alone.
    f.append(ProxyWSMessage{.id = 6, .outgoing = false, .opcode = "text", .data = {}, .length = 48000, .at = started + 150ms});
    // The engine's tally of the messages past its budget, sent deflated and counted as they came.
    f.append(ProxyWSMessage{.id = 6,
                            .opcode = "omitted",
                            .length = 12'400'000,
                            .at = started + 2s,
                            .omitted = 3995000,
                            .compressedLength = 12'400'000});
    return f;
}

const AddScreen websocket("flow-detail-websocket", [] { return drawer(socketFlow()); }, drawerSize);
// An incoming message selected: its arrow in the highlight's text colour.
const AddScreen selectedMessage("flow-detail-websocket-selected", [] {
    auto* d = drawer(socketFlow());
    for (auto* list : d->findChildren<QListView*>())
        list->setCurrentIndex(list->model()->index(1, 0));
    return d;
}, drawerSize);

// Opened in the other scheme and switched while on screen, as when the desktop changes under it.
const AddScreen switched("flow-detail-websocket-switched", [] {
    auto& theme = Theme::shared();
    const Appearance now = theme.appearance();
    theme.setAppearance(theme.scheme() == Scheme::dark ? Appearance::light : Appearance::dark);
    auto* window = new QWidget;
    Theme::sweeplyLook(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(drawer(socketFlow()));
    window->resize(drawerSize);
    window->show();
    QCoreApplication::processEvents();
    theme.setAppearance(now);
    QCoreApplication::processEvents();
    return window;
}, drawerSize);

Flow tunnelFlow() {
    Flow f{.id = 7, .kind = Flow::Kind::tunnel, .method = "CONNECT", .url = "https://bank.test:443", .host = "bank.test",
           .started = started};
    return f;
}

const AddScreen tunnelOff("flow-detail-tunnel", [] { return drawer(tunnelFlow()); }, {920, 200});
const AddScreen tunnelBefore("flow-detail-tunnel-before", [] { return drawer(tunnelFlow(), {{"*.test"}, {}}); },
                             {920, 200});
const AddScreen tunnelNever("flow-detail-tunnel-never", [] { return drawer(tunnelFlow(), {{"*.test"}, {"bank.test"}}); },
                            {920, 200});

} // namespace
