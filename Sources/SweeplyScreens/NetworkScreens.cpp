// The Network pane's three tabs over fixture readings: a Wi-Fi link with traffic, apps with
// connections (named and unnamed), and the ports of an engine sample with listener extras.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <filesystem>

#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Network/NetworkPane.hpp"
#include "Panes/PaneContext.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

const std::string home = "/home/ann";

Snapshot sample() {
    Snapshot s;
    s.at = currentDate();
    s.me = 1000;
    const auto proc = [](std::int32_t pid, std::string name, std::vector<std::uint16_t> ports, std::string cwd,
                         std::int64_t established = 0) {
        return Proc{.pid = pid, .ppid = 1, .uid = 1000, .name = std::move(name), .path = "/usr/bin/node",
                    .tty = "pts/2", .listenPorts = std::move(ports), .established = established,
                    .started = addSeconds(currentDate(), -7200), .cwd = std::move(cwd)};
    };
    auto browser = proc(2001, "firefox", {}, home);
    browser.path = "/usr/lib/firefox/firefox";
    browser.tty.reset();
    auto sync = proc(2002, "syncthing", {}, home);
    sync.path = "/usr/bin/syncthing";
    sync.tty.reset();
    s.procs = {proc(4312, "node", {5173, 24678}, home + "/src/shop"), proc(5120, "python3", {8000}, home + "/notes", 2),
               proc(6001, "ruby", {3000}, home + "/src/blog"), browser, sync};
    s.apps = {RunningApp{.pid = 2001, .bundleID = "firefox", .name = "Firefox"}};
    return s;
}

std::shared_ptr<Engine> engine() {
    static QTemporaryDir dirs;
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("net" + std::to_string(n++));
    auto queue = std::make_shared<ManualQueue>();
    auto e = Engine::create(Store{dir}, currentDate, sample, [](std::vector<Action>) { return std::vector<ActionResult>{}; }, Calendar::system(), std::make_shared<DiskRunControl>(),
                            queue);
    e->tick(sample());
    static auto* kept = new std::vector<std::shared_ptr<Engine>>;
    kept->push_back(e);
    return e;
}

// Lets the tab's background reads land before the picture is taken.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

NetworkPaneSetup fixtures() {
    NetworkPaneSetup s;
    s.readLink = [] {
        // Readings two seconds apart on the counters' own clock, however fast the screen polls.
        static std::atomic<std::uint32_t> step{0};
        static const Date start = currentDate();
        const auto i = step++;
        NetLink link{.bsd = "wlan0", .kind = "Wi-Fi", .ipv4 = "192.168.1.23", .ipv6 = "2001:db8:5::23",
                     .router = "192.168.1.1", .dns = {"192.168.1.1", "1.1.1.1"}};
        const std::uint32_t in = 1'000'000 + i * 2'000'000 + (i % 4) * 450'000;
        const std::uint32_t out = 200'000 + i * 150'000 + (i % 3) * 60'000;
        CounterRead r{"wlan0", in, out, addSeconds(start, 2.0 * i)};
        return std::pair{std::optional(link), std::optional(r)};
    };
    s.wifi = [](const std::string&) { return std::optional(WifiLink{.name = "Harbour 5G", .rateMbps = 866.7}); };
    s.overviewRestMs = 40;
    s.sockets = [] {
        static std::atomic<std::uint64_t> step{1};
        const auto k = step++;
        const auto conn = [&](std::string remote, std::uint16_t port, std::uint64_t in, std::uint64_t out,
                              std::uint16_t local = 50412) {
            return NetConn{.local = {"192.168.1.23", local}, .remote = NetEndpoint{std::move(remote), port},
                           .state = "Established", .bytesIn = in * k, .bytesOut = out * k};
        };
        NetProc browser{.pid = 2001, .name = "firefox",
                        .conns = {conn("93.184.216.34", 443, 4'800'000, 120'000), conn("2001:db8::443", 443, 900'000, 40'000, 50413),
                                  conn("151.101.1.69", 443, 60'000, 9'000, 50414)}};
        NetProc sync{.pid = 2002, .name = "syncthing",
                     .conns = {conn("192.168.1.40", 22000, 300'000, 2'400'000, 22000)}};
        NetProc resolver{.pid = 410, .name = "systemd-resolve", .conns = {conn("192.168.1.1", 53, 4'000, 3'000)}};
        NetProc avahi{.pid = 411, .name = "avahi-daemon", .conns = {conn("224.0.0.251", 5353, 2'000, 1'000)}};
        std::vector<NetProc> all{browser, sync, resolver, avahi};
        for (auto& p : all)
            for (const auto& c : p.conns) {
                p.bytesIn += c.bytesIn;
                p.bytesOut += c.bytesOut;
            }
        return std::optional(all);
    };
    s.extras = [](const std::vector<Proc>&) {
        PortsExtras x;
        NetProc cups{.pid = 880, .name = "cupsd", .conns = {NetConn{.local = {"127.0.0.1", 631}, .state = "Listen"}}, .uid = 0};
        NetProc pg{.pid = 990, .name = "postgres", .conns = {NetConn{.local = {"0.0.0.0", 5432}, .state = "Listen"}}, .uid = 116};
        // Another person's server whose process this user cannot read: listed under its account.
        NetProc theirs{.name = "sam", .conns = {NetConn{.local = {"127.0.0.1", 8888}, .state = "Listen"}}, .uid = 1001};
        x.listeners = {cups, pg, theirs};
        x.paths = {{880, "/usr/sbin/cupsd"}, {990, "/usr/lib/postgresql/15/bin/postgres"}};
        x.projects = {{home + "/src/shop", "shop"}, {home + "/src/blog", "blog"}};
        x.docker = {{5432, "shop · db"}};
        return x;
    };
    return s;
}

QWidget* pane(const char* tab, int settleMs, NetworkPaneSetup setup = fixtures()) {
    QSettings().setValue(QStringLiteral("networkTab"), QString::fromUtf8(tab));
    PaneContext ctx{.engine = engine(), .toaster = std::make_shared<Toaster>()};
    auto* w = makeNetworkPane(ctx, setup);
    w->resize(980, 820);
    w->show();
    settle(settleMs);
    return w;
}

const AddScreen overview("network-overview", [] { return pane("Overview", 2500); }, QSize(980, 560));
// A quiet line, a hundred bytes a second or so: the chart still draws it on a scale that fits.
const AddScreen quiet("network-overview-quiet", [] {
    auto s = fixtures();
    s.readLink = [] {
        static std::atomic<std::uint32_t> step{0};
        static const Date start = currentDate();
        const auto i = step++;
        NetLink link{.bsd = "wlan0", .kind = "Wi-Fi", .ipv4 = "192.168.1.23", .router = "192.168.1.1"};
        const std::uint32_t in = i * 200 + (i % 3) * 52;
        const std::uint32_t out = i * 100 + (i % 2) * 40;
        CounterRead r{"wlan0", in, out, addSeconds(start, 2.0 * i)};
        return std::pair{std::optional(link), std::optional(r)};
    };
    return pane("Overview", 2500, s);
}, QSize(980, 560));
const AddScreen offline("network-overview-offline", [] {
    auto s = fixtures();
    s.readLink = [] { return std::pair{std::optional<NetLink>(), std::optional<CounterRead>()}; };
    return pane("Overview", 300, s);
}, QSize(980, 420));
const AddScreen apps("network-apps", [] { return pane("Apps", 2400); }, QSize(980, 560));
const AddScreen appsFailed("network-apps-failed", [] {
    auto s = fixtures();
    s.sockets = [] { return std::optional<std::vector<NetProc>>(); };
    return pane("Apps", 300, s);
}, QSize(980, 300));
const AddScreen ports("network-ports", [] { return pane("Ports", 400); }, QSize(980, 820));
const AddScreen portsNarrow("network-ports-narrow", [] { return pane("Ports", 400); }, QSize(700, 820));
const AddScreen portsPicked("network-ports-picked", [] {
    auto* w = pane("Ports", 400);
    // Ticks the boxes of the two rows after the printer's, as a user would.
    auto* list = w->findChild<QListView*>(QStringLiteral("ports"));
    for (int row = 1; list && row < std::min(3, list->model()->rowCount()); ++row) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        const QPointF at(8, r.center().y());
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
            QApplication::sendEvent(list->viewport(), &e);
        }
    }
    settle(100);
    return w;
}, QSize(980, 820));

} // namespace
