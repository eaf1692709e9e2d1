// The Requests tab's table and sidebar over a fixture capture: apps and a LAN phone, a tunnel, a
// pending request, failures and error statuses, with two pins; and the table while nothing came yet.
#include <QHBoxLayout>
#include <QSplitter>

#include "Capture/FlowStore.hpp"
#include "Kit/Card.hpp"
#include "Panes/Network/Requests/RequestsSidebar.hpp"
#include "Panes/Network/Requests/RequestsTable.hpp"
#include "Records/Snapshot.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

const Date t0 = dateFromSeconds(1765700000);

std::shared_ptr<FlowStore> fixtureStore(bool withFlows, std::uint64_t firstID = 1) {
    static std::vector<std::shared_ptr<FlowStore>> kept;
    auto store = FlowStore::create({.processName = [](std::int32_t pid) -> std::optional<std::string> {
        switch (pid) {
        case 101: return "firefox";
        case 202: return "curl";
        case 303: return "Slack";
        default: return std::nullopt;
        }
    }});
    kept.push_back(store);
    if (!withFlows) return store;
    struct Req {
        std::int32_t pid;
        const char* client;
        const char* method;
        const char* url;
        std::optional<std::int64_t> status;
        double ms;
        std::int64_t bytes;
        bool error = false;
    };
    const Req reqs[] = {
        {101, "127.0.0.1:50112", "GET", "https://news.example.org/", 200, 84.2, 48213},
        {101, "127.0.0.1:50113", "GET", "https://news.example.org/static/app.js?v=3", 200, 12.7, 183442},
        {202, "127.0.0.1:50200", "POST", "http://api.local.test:8080/v1/items", 201, 6.4, 512},
        {202, "127.0.0.1:50201", "DELETE", "http://api.local.test:8080/v1/items/42", 404, 3.1, 88},
        {303, "127.0.0.1:50300", "GET", "https://hooks.chat.example.com/services/T000/B000/XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", 502, 1203.9, 0, true},
        {101, "127.0.0.1:50114", "GET", "https://news.example.org/api/feed?page=2", std::nullopt, 0, 0},
        {-1, "192.168.1.41:53012", "GET", "http://weather.example.net/today.json", 200, 240.5, 2210},
        {909, "127.0.0.1:50400", "PUT", "https://storage.example.com/bucket/photo.jpg", std::nullopt, 0, 0, true},
    };
    std::uint64_t id = firstID;
    for (const auto& r : reqs) {
        std::optional<std::int32_t> pid;
        if (r.pid > 0) pid = r.pid;
        store->enqueue({ProxyRequest{.id = id, .pid = pid, .client = r.client, .method = r.method, .url = r.url,
                                     .headers = {{"accept", "*/*"}}, .bodyLength = r.bytes / 10, .at = t0}});
        if (r.status)
            store->enqueue({ProxyResponse{.id = id, .status = *r.status, .bodyLength = r.bytes,
                                          .at = t0 + std::chrono::microseconds(std::int64_t(r.ms * 1000))}});
        if (r.error) store->enqueue({ProxyEvent::Error{.id = id, .message = "connection reset"}});
        ++id;
    }
    store->enqueue({ProxyTunnel{.id = id++, .pid = 303, .client = "127.0.0.1:50301", .host = "edge.chat.example.com", .at = t0}});
    store->enqueue({ProxyTunnel{.id = id++, .pid = 101, .client = "127.0.0.1:50115", .host = "telemetry.example.org", .at = t0}});
    store->flush();
    store->setPins({SidebarPick::app("curl"), SidebarPick::host("news.example.org"), SidebarPick::app("Mail")});
    return store;
}

QWidget* requests(bool withFlows, SidebarPick pick, std::optional<std::uint64_t> selected, std::uint64_t firstID = 1) {
    auto store = fixtureStore(withFlows, firstID);
    RequestsMemo memo;
    memo.update({.revision = store->revision(), .pick = pick, .pins = store->pins(), .sort = {{RowOrder::Key::id, true}}},
                {.revision = store->revision(), .pins = store->pins()}, *store, nullptr);

    auto* root = new QWidget;
    auto* layout = new QHBoxLayout(root);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* split = new QSplitter(Qt::Horizontal);
    auto* sidebar = new RequestsSidebar(*store);
    sidebar->setCounts(memo.counts());
    sidebar->setPick(pick);
    sidebar->setMaximumWidth(280);
    auto* table = new RequestsTable(*store, {});
    table->setCaptureState(CaptureState::capturing(9091, std::nullopt));
    table->setRows(memo.sharedRows(), memo.names(), store->log().byID().empty());
    table->setSelection(selected);
    split->addWidget(sidebar);
    split->addWidget(table);
    split->setSizes({200, 760});
    layout->addWidget(card(split));
    return root;
}

const AddScreen all("requests-table", [] { return requests(true, SidebarPick::all(), 3); }, QSize(1000, 460));
const AddScreen pinned("requests-table-pinned", [] { return requests(true, SidebarPick::pinned(), std::nullopt); },
                       QSize(1000, 460));
const AddScreen none("requests-table-no-match", [] { return requests(true, SidebarPick::host("nothing.test"), std::nullopt); },
                     QSize(1000, 360));
// A long session's ids, past 9,999 and at seven digits: whole in the # column.
const AddScreen largeIDs("requests-table-ids-5-digits", [] { return requests(true, SidebarPick::all(), 19'997, 19'995); },
                         QSize(1000, 460));
const AddScreen largerIDs("requests-table-ids-7-digits",
                          [] { return requests(true, SidebarPick::all(), 1'234'562, 1'234'560); }, QSize(1000, 460));
const AddScreen waiting("requests-table-waiting", [] { return requests(false, SidebarPick::all(), std::nullopt); },
                        QSize(1000, 360));

} // namespace
