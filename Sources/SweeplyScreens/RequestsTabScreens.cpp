// The Requests tab with fixture traffic: not capturing, capturing with rows, a flow open in the
// drawer, and the SSL rules popover.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <filesystem>
#include <map>

#include "Base/Json.hpp" // the fixtures save documents through the store
#include "Capture/ProxyController.hpp"
#include "Engine/Engine.hpp"
#include "Kit/Announce.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Network/Requests/FlowDetail.hpp"
#include "Panes/Network/Requests/FlowSide.hpp"
#include "Panes/Network/Requests/RequestsTab.hpp"
#include "Panes/Network/Requests/SslRulesPopover.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

// Collaborators that answer at once and never touch the machine.
class StillEngine final : public ProxyEngineRunning {
  public:
    OnEvent onEvent;
    std::optional<std::string> failure;
    std::optional<std::string> launch(OnEvent e, OnExit) override {
        onEvent = std::move(e);
        return failure;
    }
    void send(const EngineCommand&) override {}
    void terminate() override {}
};

class StillHelper final : public ProxyHelping {
  public:
    HelperApproval value = HelperApproval::notRegistered;
    HelperApproval approval() const override { return value; }
    std::optional<std::string> registerHelper() override { return std::nullopt; }
    void enable(std::int64_t, Done d) override { d(std::nullopt); }
    void disable(Done d) override { d(std::nullopt); }
    void status(StatusDone d) override { d(std::nullopt); }
    void setOnInterrupted(std::function<void()> h) override { interrupted_ = std::move(h); }
    const std::function<void()>& onInterrupted() const override { return interrupted_; }

  private:
    std::function<void()> interrupted_;
};

class StillCA final : public ProxyCAStoring {
  public:
    bool trusted = false;
    CALoad load() override { return {CAPair{"CERT", "KEY"}, std::nullopt}; }
    void save(std::string, std::string, Saved done) override { done(std::nullopt); }
    bool isTrusted() override { return trusted; }
    std::optional<CAFailure> trust() override { return std::nullopt; }
    std::optional<CAFailure> remove() override { return std::nullopt; }
    std::string caPath() const override { return "/data/proxy-ca.pem"; }
    std::string bundlePath() const override { return "/data/proxy-ca-bundle.pem"; }
};

class MemoryDefaults final : public UserDefaults {
  public:
    std::map<std::string, std::vector<std::string>> values;
    std::optional<std::vector<std::string>> strings(const std::string& key) const override {
        const auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void setStrings(const std::string& key, const std::vector<std::string>& v) override { values[key] = v; }
};

class NoTimers final : public TimerSource {
  public:
    void every(double, std::function<void()>) override {}
    void after(double, std::function<void()>) override {}
};

struct World {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<StillEngine> runner = std::make_shared<StillEngine>();
    std::shared_ptr<StillHelper> helper = std::make_shared<StillHelper>();
    std::shared_ptr<StillCA> ca = std::make_shared<StillCA>();
    std::shared_ptr<ProxyController> proxy;
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    NoTimers timers;
};

const Date t0 = dateFromSeconds(1765700000);

ProxyEvent request(std::uint64_t id, const std::string& method, const std::string& url, std::int32_t pid,
                   std::int64_t bodyLength = 0) {
    ProxyRequest r{.id = id, .pid = pid, .client = "127.0.0.1:51000", .method = method, .url = url,
                   .version = "HTTP/1.1", .headers = {{"Accept", "application/json"}, {"User-Agent", "Fixture/1.0"}},
                   .bodyLength = bodyLength, .at = t0 + std::chrono::milliseconds(id * 700)};
    if (method == "POST") {
        r.headers.push_back({"Content-Type", "application/json"});
        r.body = toBytes("{\"query\":\"sweeply\",\"limit\":20}");
        r.bodyLength = std::int64_t(r.body.size());
    }
    return {r};
}

ProxyEvent response(std::uint64_t id, std::int64_t status, int ms, const std::string& body) {
    return {ProxyResponse{.id = id, .status = status, .version = "HTTP/1.1",
                          .headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                          .body = toBytes(body), .bodyLength = std::int64_t(body.size()),
                          .at = t0 + std::chrono::milliseconds(id * 700 + ms)}};
}

// A world over its own data folder; capturing on 9091 with traffic when asked.
World* world(bool capturing, bool traffic, bool banners = true) {
    static QTemporaryDir dirs;
    static int n = 0;
    static std::vector<std::unique_ptr<World>> kept; // the widgets outlive their builder
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("requests" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    auto w = std::make_unique<World>();
    w->engine = Engine::create(Store{dir}, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(),
                               nullptr, std::make_shared<ManualQueue>());
    Config c = w->engine->config();
    c.sslProxyHosts = {"api.example.com", "*.shop.example.com"};
    w->engine->update(c);
    ProxyController::Setup s;
    s.engine = w->runner;
    s.helper = w->helper;
    s.ca = w->ca;
    s.config = [e = w->engine.get()] { return e->config(); };
    s.lanIPv4 = [] { return std::optional<std::string>("192.168.1.20"); };
    s.timers = &w->timers;
    s.store.timers = &w->timers;
    s.store.defaults = std::make_shared<MemoryDefaults>();
    s.store.processName = [](std::int32_t pid) -> std::optional<std::string> {
        static const std::map<std::int32_t, std::string> names{{401, "Firefox"}, {402, "curl"}, {403, "Slack"}};
        const auto it = names.find(pid);
        if (it == names.end()) return std::nullopt;
        return it->second;
    };
    w->ca->trusted = !banners;
    w->proxy = ProxyController::create(std::move(s));
    if (capturing) {
        w->proxy->start();
        w->runner->onEvent({ProxyEvent::Ready{9091, std::nullopt}});
        if (banners) w->runner->onEvent({ProxyEvent::Device{"192.168.1.42"}});
    }
    if (traffic) {
        const std::vector<ProxyEvent> events{
            request(1, "GET", "https://api.example.com/v2/search?q=sweeply&page=1", 401),
            response(1, 200, 84, "{\"results\":[{\"id\":1,\"title\":\"Sweeply\"}],\"total\":1}"),
            request(2, "POST", "https://api.example.com/v2/events", 401),
            response(2, 201, 132, "{\"ok\":true}"),
            {ProxyTunnel{.id = 3, .pid = 403, .client = "127.0.0.1:51002", .host = "edge.slack.com", .port = 443,
                         .at = t0 + std::chrono::milliseconds(2100)}},
            request(4, "GET", "http://downloads.example.org/files/archive-2026.tar.gz", 402),
            response(4, 404, 41, "{\"error\":\"not found\"}"),
            request(5, "GET", "https://cdn.shop.example.com/assets/app.js", 401),
        };
        for (const auto& e : events) w->runner->onEvent(e);
        w->proxy->store().flush();
    }
    kept.push_back(std::move(w));
    return kept.back().get();
}

RequestsTab* tab(World* w) {
    auto* t = new RequestsTab({.engine = w->engine, .proxy = w->proxy, .toaster = w->toaster, .timers = &w->timers,
                               .openSetup = [](QWidget*) {}});
    setToaster(t, w->toaster);
    // Rows the first redraws replaced go before the picture is taken.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return t;
}

const AddScreen notCapturing("requests-not-capturing", [] { return tab(world(false, false)); }, QSize(1000, 520));

const AddScreen capturing("requests-capturing", [] { return tab(world(true, true)); }, QSize(1000, 560));

const AddScreen drawer(
    "requests-drawer",
    [] {
        auto* t = tab(world(true, true));
        t->select(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return t;
    },
    QSize(1000, 720));

// A flow open in a 900 × 600 window: the tab has what the sidebar's rail, the pane's header and its padding
// leave, and the detail's sides take turns there, the request's then the response's; with the banners of
// an untrusted certificate and a phone asking, and without.
QWidget* smallWindowDrawer(FlowDetailSide side, bool banners = true) {
    auto* t = tab(world(true, true, banners));
    t->select(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (FlowDetail* detail = t->drawer()) {
        detail->showSide(side);
        detail->requestSide()->settle();
        detail->responseSide()->settle();
    }
    return t;
}
const QSize smallWindowTab(900 - 72 - 2 * 28, 452);
const AddScreen smallRequest("requests-drawer-in-900x600", [] { return smallWindowDrawer(FlowDetailSide::request); },
                             smallWindowTab);
const AddScreen smallResponse("requests-drawer-in-900x600-response",
                              [] { return smallWindowDrawer(FlowDetailSide::response); }, smallWindowTab);
const AddScreen smallQuiet("requests-drawer-in-900x600-no-banners",
                           [] { return smallWindowDrawer(FlowDetailSide::response, false); }, smallWindowTab);

// A failed start with a long reason: one line, cut at its end.
const AddScreen failed(
    "requests-toolbar-failed",
    [] {
        World* w = world(false, false);
        w->runner->failure = "the engine could not listen on any port between 9091 and 9111 because every one of them "
                             "is taken by another program";
        w->proxy->start();
        return new RequestsToolbar(w->engine, w->proxy, w->toaster, {});
    },
    QSize(1000, 40));

const AddScreen popover("requests-ssl-popover", [] {
    World* w = world(false, false);
    return new SslRulesPopover(w->engine, w->proxy);
});

} // namespace
