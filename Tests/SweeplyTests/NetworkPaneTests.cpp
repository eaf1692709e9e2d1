// The Network pane under the offscreen platform, fed by fixture readers: the stored tab, the overview's
// figures and hover, the Apps tab's samples, and the Ports tab's picks and Stop through a real engine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "KeyWalk.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/LazyModule.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/ReadingOrder.hpp"
#include "Kit/RowList.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "Model/Format.hpp"
#include "Modules/RateChartApi.hpp"
#include "Panes/Network/NetworkModel.hpp"
#include "Panes/Network/NetworkPane.hpp"
#include "Panes/Network/NetworkRows.hpp"
#include "Panes/PaneContext.hpp"
#include "ProcessesFixture.hpp"
#include "ScreenReader.hpp"

using namespace sweeply;
using namespace sweeply::processestest;
using sweeply::test::kitApp;

namespace {

template <class F> bool waitFor(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

void pump(int ms) {
    waitFor([] { return false; }, ms);
}

QStringList shownTexts(QWidget* root) {
    QStringList out;
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && !l->text().isEmpty()) out << l->text();
    return out;
}

// The kit's widgets carry no meta-object of their own, so they are found by their C++ type.
template <class T> std::vector<T*> kitChildren(QWidget* root) {
    std::vector<T*> out;
    for (auto* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
    return out;
}

PillTabs* tabsWith(QWidget* pane, const QString& value) {
    for (auto* t : kitChildren<PillTabs>(pane))
        if (t->button(value)) return t;
    return nullptr;
}
PillTabs* paneTabs(QWidget* pane) { return tabsWith(pane, QStringLiteral("Requests")); }

void click(QListView* list, int row, std::optional<QPoint> at = std::nullopt, Qt::KeyboardModifiers mods = {}) {
    const QRect r = list->visualRect(list->model()->index(row, 0));
    const QPointF pos = at ? QPointF(*at + QPoint(0, r.top())) : QPointF(r.center());
    const QPointF global = list->viewport()->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, mods);
    QApplication::sendEvent(list->viewport(), &release);
}

struct NetPane {
    EngineRig rig;
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::vector<std::string> toasts;
    std::unique_ptr<QWidget> widget;

    // `execute` replaces the rig's, which answers "done" at once.
    explicit NetPane(Engine::Execute execute = nullptr) {
        kitApp();
        Theme::shared().setReduceMotion(true);
        if (execute)
            rig.engine = Engine::create(Store{rig.dir.path / "data"}, [] { return t0(); }, [] { return sample(); },
                                        std::move(execute), Calendar::zone("Europe/Berlin"), nullptr, rig.queue, me);
        else
            rig.make();
        rig.engine->tick(sample());
        rig.queue->drain();
        toaster->observers().observe("current", [this] {
            if (toaster->current()) toasts.push_back(toaster->current()->text);
        });
    }
    QWidget* open(const char* tab, NetworkPaneSetup setup) {
        QSettings().setValue(QStringLiteral("networkTab"), QString::fromUtf8(tab));
        widget.reset(makeNetworkPane(PaneContext{.engine = rig.engine, .toaster = toaster}, setup));
        widget->resize(1100, 900);
        widget->show();
        return widget.get();
    }
    template <class T> T* find(const char* name) const { return widget->findChild<T*>(QString::fromLatin1(name)); }
};

NetworkPaneSetup quietSetup() {
    NetworkPaneSetup s;
    s.readLink = [] { return std::pair{std::optional<NetLink>(), std::optional<CounterRead>()}; };
    s.sockets = [] { return std::optional<std::vector<NetProc>>(std::vector<NetProc>{}); };
    s.extras = [](const std::vector<Proc>&) { return PortsExtras{}; };
    s.overviewRestMs = s.appsRestMs = s.portsRestMs = 20;
    return s;
}

} // namespace

TEST(NetworkPaneWidget, keepsTheChosenTabAndReadsUnknownValuesAsOverview) {
    NetPane p;
    auto* pane = p.open("Traffic", quietSetup());
    auto* tabs = paneTabs(pane);
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->selection(), "Overview");
    EXPECT_TRUE(shownTexts(pane).contains("Connection"));

    tabs->button(QStringLiteral("Ports"))->click();
    EXPECT_EQ(QSettings().value("networkTab").toString(), "Ports");
    EXPECT_TRUE(waitFor([&] { return p.find<QListView>("ports") != nullptr; }));

    // A new pane, as after a restart, opens where the user left.
    auto* again = p.open("Ports", quietSetup());
    EXPECT_EQ(paneTabs(again)->selection(), "Ports");
    EXPECT_TRUE(p.find<QListView>("ports"));
    EXPECT_FALSE(shownTexts(again).contains("Connection"));
}

namespace {

// A wired link moving one megabyte down and a quarter up per second, read every two seconds.
NetworkPaneSetup steadyTraffic() {
    auto setup = quietSetup();
    auto step = std::make_shared<std::atomic<int>>(0);
    setup.readLink = [step] {
        const int i = step->fetch_add(1);
        NetLink link{.bsd = "eth0", .kind = "eth0", .ipv4 = "192.168.1.23", .router = "192.168.1.1", .dns = {"192.168.1.1"}};
        CounterRead r{"eth0", std::uint32_t(1'000'000 + i * 2'000'000), std::uint32_t(100 + i * 500'000),
                      addSeconds(t0(), 2.0 * i)};
        return std::pair{std::optional(link), std::optional(r)};
    };
    return setup;
}
QString steadyDown() { return QStringLiteral("↓ ") + QString::fromStdString(Format::rate(1'000'000)); }
QString steadyUp() { return QStringLiteral("↑ ") + QString::fromStdString(Format::rate(250'000)); }

QWidget* trafficLine(QWidget* pane) {
    for (auto* w : pane->findChildren<QWidget*>())
        if (w->accessibleName() == "Traffic over the last 60 seconds") return w;
    return nullptr;
}

void hover(QWidget* line, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, line->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(line, &move);
}

} // namespace

TEST(NetworkOverviewWidget, ratesFromReadingsAndTheHoveredPoint) {
    NetPane p;
    auto* pane = p.open("Overview", steadyTraffic());
    const QString down = steadyDown();
    const QString up = steadyUp();
    ASSERT_TRUE(waitFor([&] { return shownTexts(pane).contains(down); })) << shownTexts(pane).join(" | ").toStdString();
    EXPECT_TRUE(shownTexts(pane).contains(up));
    const auto texts = shownTexts(pane);
    EXPECT_TRUE(texts.contains("eth0")); // no kind of its own: named once
    EXPECT_TRUE(texts.contains("192.168.1.23"));
    EXPECT_FALSE(texts.contains("Wi-Fi name")); // not a Wi-Fi link

    QWidget* line = trafficLine(pane);
    ASSERT_TRUE(line);
    // The chart came from its module, built beside this program.
    EXPECT_TRUE(shownTexts(line).isEmpty()) << shownTexts(line).join(" | ").toStdString();
    EXPECT_TRUE(line->accessibleDescription().isEmpty());
    hover(line, QPointF(line->width() * 0.01, line->height() / 2.0)); // the first point
    EXPECT_EQ(line->accessibleDescription(), down + "  " + up);
    EXPECT_FALSE(line->grab().isNull()); // the chart draws with the hovered point's figures over it
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(line, &leave);
    EXPECT_TRUE(line->accessibleDescription().isEmpty());
}

// A quiet link, 60 bytes a second down and nothing up, gives its first point, then `points` in all:
// the chart draws the download line from the first point on, on a scale that fits the rate.
TEST(NetworkOverviewWidget, aLowRateDrawsALineFromItsFirstPoint) {
    for (const int points : {1, 5}) {
        SCOPED_TRACE(points);
        NetPane p;
        auto setup = quietSetup();
        auto step = std::make_shared<std::atomic<int>>(0);
        setup.readLink = [step, points] {
            // After the last point, readings stop moving in time and add none.
            const int i = std::min(step->fetch_add(1), points);
            NetLink link{.bsd = "eth0", .kind = "eth0", .ipv4 = "192.168.1.23"};
            CounterRead r{"eth0", std::uint32_t(5'000 + i * 120), 900, addSeconds(t0(), 2.0 * i)};
            return std::pair{std::optional(link), std::optional(r)};
        };
        auto* pane = p.open("Overview", setup);
        const QString down = QStringLiteral("↓ ") + QString::fromStdString(Format::rate(60));
        ASSERT_TRUE(waitFor([&] { return shownTexts(pane).contains(down); }));
        QWidget* line = trafficLine(pane);
        ASSERT_TRUE(line);
        ASSERT_TRUE(waitFor([&] { return *step > points + 2; }));
        pump(50);
        const QImage drawn = line->grab().toImage();
        const QColor accent = Theme::shared().color(Palette::accent);
        int x0 = drawn.width(), x1 = -1, y0 = drawn.height(), y1 = -1;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                        std::abs(c.blue() - accent.blue()) < 40) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
        ASSERT_GE(x1, 0) << "no download line drawn";
        // A level rate is a level line near the top of the chart, not one flattened onto its floor.
        EXPECT_LT(y1, drawn.height() / 2) << y0 << ".." << y1 << " of " << drawn.height();
        EXPECT_LE(y1 - y0, 4);
        // It runs at least across the stretch its points cover, and a lone point across the chart.
        const int covers = points == 1 ? drawn.width() : drawn.width() * (points - 1) / int(RateChart::capacity - 1);
        EXPECT_GE(x1 - x0, covers * 9 / 10) << x0 << ".." << x1;
    }
}

TEST(NetworkOverviewWidget, withoutItsModuleTheChartsPlaceSaysWhyAndTheRestGoesOn) {
    NetPane p;
    auto setup = steadyTraffic();
    setup.rateChart = [](std::string* error) {
        return moduleApi<RateChartApi>("sweeply-no-such-module.so", rateChartEntry, error);
    };
    auto* pane = p.open("Overview", setup);
    ASSERT_TRUE(waitFor([&] { return shownTexts(pane).contains(steadyDown()); }))
        << shownTexts(pane).join(" | ").toStdString();
    EXPECT_TRUE(shownTexts(pane).contains(steadyUp()));
    EXPECT_TRUE(shownTexts(pane).contains("192.168.1.23"));

    QWidget* line = trafficLine(pane);
    ASSERT_TRUE(line);
    const QStringList said = shownTexts(line);
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].startsWith("The traffic chart is unavailable. ")) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains("\"sweeply-no-such-module.so\" could not be loaded"))
        << said[0].toStdString();
    // No chart, no hovered figures.
    hover(line, QPointF(line->width() * 0.01, line->height() / 2.0));
    EXPECT_TRUE(line->accessibleDescription().isEmpty());
}

TEST(NetworkOverviewWidget, wifiNameAndRateFromNetworkManager) {
    struct Case {
        const char* what;
        std::optional<WifiLink> answer;
        QString interface, name;
    };
    const Case cases[] = {
        {"joined", WifiLink{.name = "Home", .rateMbps = 866.7}, "Wi-Fi (wlan0) · 866 Mbps link", "Home"},
        {"no rate", WifiLink{.name = "Café", .rateMbps = std::nullopt}, "Wi-Fi (wlan0)", "Café"},
        {"no network's name to read", std::nullopt, "Wi-Fi (wlan0)", "Not on Wi-Fi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NetPane p;
        auto setup = quietSetup();
        setup.readLink = [] {
            NetLink link{.bsd = "wlan0", .kind = "Wi-Fi", .ipv4 = "192.168.1.23"};
            return std::pair{std::optional(link), std::optional<CounterRead>()};
        };
        struct Asked {
            std::mutex lock;
            std::string interface;
        };
        auto asked = std::make_shared<Asked>();
        setup.wifi = [answer = c.answer, asked](const std::string& interface) {
            std::lock_guard hold(asked->lock); // asked on the worker while the test reads
            asked->interface = interface;
            return answer;
        };
        auto* pane = p.open("Overview", setup);
        ASSERT_TRUE(waitFor([&] { return shownTexts(pane).contains(c.interface); })) << shownTexts(pane).join(" | ").toStdString();
        const auto texts = shownTexts(pane);
        const auto at = texts.indexOf(QStringLiteral("Wi-Fi name"));
        ASSERT_GE(at, 0);
        EXPECT_EQ(texts.value(at + 1), c.name);
        std::lock_guard hold(asked->lock);
        EXPECT_EQ(asked->interface, "wlan0");
    }
}

TEST(NetworkOverviewWidget, offlineShowsOnlyTheWord) {
    NetPane p;
    auto* pane = p.open("Overview", quietSetup());
    ASSERT_TRUE(waitFor([&] { return shownTexts(pane).contains("Offline"); }));
    EXPECT_FALSE(shownTexts(pane).contains("Router"));
    // Zero points keep the line moving while offline.
    EXPECT_TRUE(shownTexts(pane).contains(QStringLiteral("↓ 0 KB/s")));
}

namespace {

// Hands out one scripted sample per release of the gate; the last one repeats.
struct Samples {
    std::vector<std::optional<std::vector<NetProc>>> script;
    QSemaphore gate;
    std::atomic<int> taken{0};

    std::function<std::optional<std::vector<NetProc>>()> source() {
        return [this] {
            gate.acquire();
            const int i = taken.fetch_add(1);
            return script[std::min<std::size_t>(std::size_t(i), script.size() - 1)];
        };
    }
    bool next() {
        const int before = taken.load();
        gate.release();
        return waitFor([&] { return taken.load() > before; });
    }
};

NetProc traffic(std::int32_t pid, std::string name, std::uint64_t k) {
    NetProc p{.pid = pid, .name = std::move(name)};
    p.conns = {NetConn{.local = {"192.168.1.23", 50412}, .remote = NetEndpoint{"192.0.2.7", 443},
                       .state = "Established", .bytesIn = 1000 * k, .bytesOut = 100 * k},
               NetConn{.proto = NetConn::Proto::udp, .local = {"192.168.1.23", 50500},
                       .remote = NetEndpoint{"198.51.100.9", 443}, .bytesIn = 10, .bytesOut = 10},
               NetConn{.local = {"2001:db8::23", 8080}, .remote = NetEndpoint{"2001:db8::1", 50000},
                       .state = "Established", .bytesIn = 10, .bytesOut = 10},
               NetConn{.local = {"0.0.0.0", 8080}, .state = "Listen"}};
    for (const auto& c : p.conns) {
        p.bytesIn += c.bytesIn;
        p.bytesOut += c.bytesOut;
    }
    return p;
}

} // namespace

TEST(NetworkAppsWidget, ratesFromTheSecondSampleAndTheFailureLineAboveTheLastList) {
    NetPane p;
    Samples samples;
    samples.script = {std::vector<NetProc>{traffic(100, "Editor", 1), traffic(400, "sync-agent", 2)},
                      std::vector<NetProc>{traffic(100, "Editor", 50), traffic(400, "sync-agent", 3)},
                      std::nullopt};
    auto setup = quietSetup();
    setup.sockets = samples.source();
    auto* pane = p.open("Apps", setup);
    auto* list = p.find<QListView>("apps");
    ASSERT_TRUE(list);
    EXPECT_TRUE(shownTexts(pane).contains(QStringLiteral("Reading network activity…")));
    const auto* rows = static_cast<const AppRowsModel*>(list->model());

    ASSERT_TRUE(samples.next());
    ASSERT_TRUE(waitFor([&] { return rows->rowCount() == 2; }));
    // First sample: no rates yet, ordered by total bytes; the first entry is picked.
    EXPECT_EQ(rows->entry(0).name, "sync-agent");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(rows->entry(i).rate.down, 0);
    EXPECT_TRUE(rows->picked(0));
    auto* conns = p.find<QListView>("connections");
    ASSERT_TRUE(conns);
    const auto connTexts = [&] {
        QStringList out;
        for (int i = 0; i < conns->model()->rowCount(); ++i) out << conns->model()->index(i, 0).data().toString();
        out.sort();
        return out;
    };
    EXPECT_EQ(connTexts(), (QStringList{"192.0.2.7:443", "198.51.100.9:443"})); // outbound only

    // Clicking a row picks it at once, and the pick survives the next sample although it is not first.
    click(list, 1);
    EXPECT_TRUE(rows->picked(1));
    EXPECT_TRUE(shownTexts(pane).contains("Editor"));
    ASSERT_TRUE(samples.next());
    ASSERT_TRUE(waitFor([&] { return rows->rowCount() == 2 && rows->entry(0).rate.down > 0; }));
    EXPECT_EQ(rows->entry(0).name, "Editor"); // now ordered by rate
    EXPECT_TRUE(rows->picked(0));

    // Inbound connections of the pick, with the local port.
    auto* direction = tabsWith(pane, QStringLiteral("Inbound"));
    ASSERT_TRUE(direction);
    EXPECT_EQ(direction->button("Outbound")->accessibleName(), "Outbound, 2");
    EXPECT_EQ(direction->button("Inbound")->accessibleName(), "Inbound, 1");
    direction->button("Inbound")->click();
    ASSERT_TRUE(waitFor([&] { return connTexts() == QStringList{QStringLiteral("[2001:db8::1]:50000 → :8080")}; }));

    // A failed sample keeps the list and the detail under the failure line.
    ASSERT_TRUE(samples.next());
    ASSERT_TRUE(waitFor([&] { return shownTexts(pane).contains("Can't read network activity right now."); }));
    EXPECT_EQ(rows->rowCount(), 2);
    EXPECT_TRUE(list->isVisibleTo(pane));
    EXPECT_TRUE(conns->isVisibleTo(pane));
    samples.gate.release(100); // lets the last read finish once the tab is gone
}

TEST(NetworkAppsWidget, aFailureBeforeAnyGoodSampleShowsOnlyTheFailureLine) {
    NetPane p;
    auto setup = quietSetup();
    setup.sockets = [] { return std::optional<std::vector<NetProc>>(); };
    auto* pane = p.open("Apps", setup);
    ASSERT_TRUE(waitFor([&] { return shownTexts(pane).contains("Can't read network activity right now."); }));
    EXPECT_FALSE(shownTexts(pane).contains(QStringLiteral("Reading network activity…")));
    EXPECT_FALSE(p.find<QListView>("apps")->isVisibleTo(pane));
}

namespace {

struct PortsPane : NetPane {
    std::vector<std::string> asked, urls;
    bool answer = true;
    QListView* list = nullptr;
    BulkBar* bar = nullptr;

    explicit PortsPane(Engine::Execute execute = nullptr, bool extrasFail = false) : NetPane(std::move(execute)) {
        auto setup = quietSetup();
        setup.confirm = [this](const std::string& title, const std::string&) {
            asked.push_back(title);
            return answer;
        };
        setup.openUrl = [this](const std::string& url) { urls.push_back(url); };
        setup.extras = [extrasFail](const std::vector<Proc>&) {
            PortsExtras x;
            x.failed = extrasFail;
            if (!extrasFail)
                x.listeners = {NetProc{.pid = 880, .name = "cupsd",
                                       .conns = {NetConn{.local = {"127.0.0.1", 631}, .state = "Listen"}}}};
            return x;
        };
        open("Ports", setup);
        list = find<QListView>("ports");
        bar = kitChildren<BulkBar>(widget.get()).at(0);
    }
    QStringList ids() const {
        QStringList out;
        for (int i = 0; i < list->model()->rowCount(); ++i) out << list->model()->index(i, 0).data(rowIDRole).toString();
        return out;
    }
    void pick(int row, Qt::KeyboardModifiers mods = {}) { click(list, row, QPoint(8, list->visualRect(list->model()->index(row, 0)).height() / 2), mods); }
    void stopRow(int row) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        click(list, row, QPoint(r.right() - 8, r.height() / 2));
    }
    SearchField* search() const { return kitChildren<SearchField>(widget.get()).at(0); }
};

} // namespace

TEST(NetworkPortsWidget, searchCutsThePicksDownAndStopGoesThroughTheEngine) {
    PortsPane p;
    ASSERT_TRUE(p.list && p.bar);
    ASSERT_TRUE(waitFor([&] { return p.ids().contains("880:631"); })) << p.ids().join(",").toStdString();
    EXPECT_EQ(p.ids(), (QStringList{"880:631", "300:3000", "300:9229"}));
    EXPECT_FALSE(p.bar->isVisibleTo(p.widget.get()));

    // A row's Stop asks for its process alone, whichever of its ports it is on.
    p.answer = false;
    p.stopRow(2);
    ASSERT_TRUE(waitFor([&] { return p.asked.size() == 1; }));
    EXPECT_EQ(p.asked.back(), "Stop 1 server now?");
    p.stopRow(0); // the printer's row offers no Stop
    pump(30);
    EXPECT_EQ(p.asked.size(), 1u);

    p.pick(0); // nor a box
    p.pick(1);
    p.pick(2);
    ASSERT_TRUE(waitFor([&] { return p.bar->isVisibleTo(p.widget.get()); }));
    EXPECT_EQ(p.bar->countText(), "2 selected");
    ASSERT_EQ(p.bar->actionButtons().size(), 1u);
    EXPECT_EQ(p.bar->actionButtons()[0]->text(), "Stop now");

    // A search that hides one picked row unpicks it.
    p.search()->setText(QStringLiteral("9229"));
    ASSERT_TRUE(waitFor([&] { return p.ids() == QStringList{"300:9229"}; }));
    ASSERT_TRUE(waitFor([&] { return p.bar->countText() == "1 selected"; }));

    // Declining the dialog stops nothing and keeps the pick.
    p.bar->actionButtons()[0]->click();
    ASSERT_TRUE(waitFor([&] { return p.asked.size() == 2; }));
    EXPECT_EQ(p.asked.back(), "Stop 1 server now?");
    EXPECT_TRUE(p.rig.executed.empty());
    EXPECT_TRUE(p.bar->isVisibleTo(p.widget.get()));

    p.answer = true;
    p.bar->actionButtons()[0]->click();
    ASSERT_TRUE(waitFor([&] { return p.asked.size() == 3; }));
    ASSERT_FALSE(p.toasts.empty());
    EXPECT_EQ(p.toasts.front(), "Stopping 1 server\u2026");
    p.rig.settle();
    ASSERT_EQ(p.rig.executed.size(), 1u);
    EXPECT_EQ(p.rig.executed[0].pid, 300); // the process with both its ports
    EXPECT_EQ(p.toasts.back(), "Stopped 1 server");
    ASSERT_TRUE(waitFor([&] { return !p.bar->isVisibleTo(p.widget.get()); }));
}

TEST(NetworkPortsWidget, aRunInProgressKeepsThePicksAndSaysSo) {
    std::mutex gate;
    gate.lock();
    PortsPane p([&gate](std::vector<Action> actions) {
        std::lock_guard wait(gate);
        std::vector<ActionResult> out;
        for (auto& a : actions) out.push_back({a, "done"});
        return out;
    });
    ASSERT_TRUE(waitFor([&] { return p.ids().size() == 3; }));
    p.pick(1);
    ASSERT_TRUE(waitFor([&] { return p.bar->isVisibleTo(p.widget.get()); }));
    // Another stop holds the engine.
    ASSERT_TRUE(p.rig.engine->actNow({Pick::process(400)}, false, [](const auto&, const auto&) {}));
    ASSERT_TRUE(p.rig.engine->running());
    p.bar->actionButtons()[0]->click();
    ASSERT_TRUE(waitFor([&] { return !p.toasts.empty(); }));
    EXPECT_EQ(p.toasts.back(), "A cleanup is running; try again in a moment. Your picks are kept.");
    pump(50);
    EXPECT_TRUE(p.bar->isVisibleTo(p.widget.get()));
    EXPECT_EQ(p.bar->countText(), "1 selected");
    gate.unlock();
    p.rig.settle();
}

// All, then a filter with no rows, as on the Processes pane: the list goes empty and comes back whole,
// untouched, with a row clicked, and with a screen reader that read the rows before.
TEST(NetworkPortsWidget, aFilterWithoutRowsAfterAllShowsItsTextAndNoOldRow) {
    struct Case {
        const char* name;
        bool click, reader;
    };
    const Case cases[] = {
        {"untouched", false, false},
        {"a row clicked", true, false},
        {"a screen reader, a row clicked", true, true},
    };
    const QStringList all{"880:631", "300:3000", "300:9229"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortsPane p;
        std::optional<test::ScreenReader> reader;
        if (c.reader) {
            reader.emplace();
            reader->watch(p.list);
        }
        ASSERT_TRUE(waitFor([&] { return p.ids() == all; })) << p.ids().join(",").toStdString();
        if (c.click) {
            click(p.list, 1);
            ASSERT_EQ(p.list->currentIndex().row(), 1);
        }
        auto* filters = tabsWith(p.widget.get(), QStringLiteral("Idle"));
        ASSERT_NE(filters, nullptr);
        filters->button(QStringLiteral("Idle"))->click(); // nothing is planned to stop
        ASSERT_TRUE(waitFor([&] { return p.ids().isEmpty(); })) << p.ids().join(",").toStdString();
        EXPECT_FALSE(p.list->currentIndex().isValid());
        EXPECT_TRUE(shownTexts(p.widget.get()).contains("No ports match. Clear the filter to see all 3."));
        if (reader) EXPECT_TRUE(reader->rows().isEmpty());
        filters->button(QStringLiteral("All"))->click();
        ASSERT_TRUE(waitFor([&] { return p.ids() == all; }));
        EXPECT_FALSE(p.widget->grab().isNull());
        if (reader) EXPECT_EQ(reader->rows().size(), all.size());
    }
}

TEST(NetworkPortsWidget, aFailedListenerReadKeepsTheEnginesOwnRows) {
    PortsPane p(nullptr, /*extrasFail=*/true);
    const QString line = QStringLiteral("System services are missing: Sweeply couldn't read them right now.");
    ASSERT_TRUE(waitFor([&] { return shownTexts(p.widget.get()).contains(line); }));
    EXPECT_EQ(p.ids(), (QStringList{"300:3000", "300:9229"}));
}

TEST(NetworkRowMotion, newRowsEnterLeavingRowsFadeAndReduceMotionSkipsBoth) {
    kitApp();
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        Theme::shared().setReduceMotion(reduce);
        QListView view;
        AppRowsModel model;
        view.setModel(&model);
        ListMotion motion(&view);
        view.setItemDelegate(new AppRowDelegate(motion, nullptr, &view));
        view.resize(300, 300);
        view.show();
        const auto fill = [&](std::vector<std::string> ids) {
            std::vector<AppTraffic> apps;
            for (const auto& id : ids) apps.push_back(AppTraffic{.id = id, .name = id});
            motion.before(ids);
            model.reset(apps, std::nullopt);
            motion.after(ids);
        };
        const auto ghosts = [&] { return view.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(); };
        const auto before = ghosts();

        fill({"a", "b"});
        EXPECT_EQ(motion.entered("a"), 1) << "the first fill does not move";
        fill({"a", "c"});
        EXPECT_EQ(motion.entered("a"), 1);
        if (reduce) {
            EXPECT_EQ(motion.entered("c"), 1);
            EXPECT_EQ(ghosts(), before);
        } else {
            EXPECT_LT(motion.entered("c"), 0.5);
            EXPECT_EQ(ghosts(), before + 1) << "b leaves as a picture over the list";
            EXPECT_TRUE(waitFor([&] { return motion.entered("c") == 1 && ghosts() == before; }, 2000));
        }
    }
    Theme::shared().setReduceMotion(true);
}

// Tab reaches the Ports list; in each row it goes through the row's pick, Open and Stop and then
// leaves the list. Space and Enter do what a click does.
TEST(NetworkPortsWidget, rowsAndTheirControlsTakeTheKeyboard) {
    PortsPane p;
    ASSERT_TRUE(waitFor([&] { return p.ids() == QStringList({"880:631", "300:3000", "300:9229"}); }));
    QApplication::setActiveWindow(p.widget.get());
    auto* list = dynamic_cast<RowList*>(p.list);
    ASSERT_NE(list, nullptr);
    const auto order = readingOrder(p.widget.get());
    ASSERT_FALSE(order.empty());
    const auto stops = keywalk::stopsFrom(p.widget.get(), order.front());
    EXPECT_NE(std::find(stops.begin(), stops.end(), list), stops.end()) << "Tab never reached the rows";

    const QStringList server{"Pick", "Open", "Stop"};
    const QStringList expected[] = {{}, server, server}; // the printer's row has nothing to act on
    for (int r = 0; r < 3; ++r) {
        list->focusAt(r, -1);
        EXPECT_EQ(keywalk::partNames(list), expected[r]) << "row " << r;
        EXPECT_EQ(keywalk::tabThroughRow(list), expected[r]) << "row " << r;
        EXPECT_NE(keywalk::focused(), list);
    }
    // Down moves between rows.
    list->focusAt(0, -1);
    keywalk::press(Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 1);

    list->focusAt(1, 0);
    keywalk::press(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return p.bar->isVisibleTo(p.widget.get()); }));
    EXPECT_EQ(p.bar->countText(), "1 selected");
    ASSERT_TRUE(waitFor([&] { return list->currentIndex().row() == 1 && list->part() == 0; }))
        << "the focus left the pick when the rows were drawn again";
    list->focusAt(1, 1);
    keywalk::press(Qt::Key_Return);
    EXPECT_EQ(p.urls, std::vector<std::string>{"http://localhost:3000"});
    p.answer = false;
    list->focusAt(2, 2);
    keywalk::press(Qt::Key_Enter);
    ASSERT_TRUE(waitFor([&] { return p.asked.size() == 1; }));
    EXPECT_EQ(p.asked.back(), "Stop 1 server now?");
}

// Tab goes through the Overview and Apps tabs in reading order and leaves the pane; Shift+Tab comes
// back the same way. The Apps list is one stop whose rows the arrows move between.
TEST(NetworkPaneKeyboard, overviewAndAppsTabsWalkInReadingOrder) {
    NetPane p;
    auto setup = steadyTraffic();
    setup.sockets = [] {
        return std::optional(std::vector<NetProc>{traffic(100, "Editor", 1), traffic(400, "sync-agent", 2)});
    };
    struct Case {
        const char* tab;
        std::vector<std::string> stops;
    };
    const std::vector<std::string> tabs{"Overview", "Apps", "Ports", "Requests"};
    const auto then = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), tabs.begin(), tabs.end());
        return rest;
    };
    const Case cases[] = {{"Overview", then({"Show"})},
                          {"Apps", then({"apps", "Outbound, 2", "Inbound, 1"})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        auto* pane = p.open(c.tab, setup);
        if (std::string(c.tab) == "Apps") {
            ASSERT_TRUE(waitFor([&] { return p.find<QListView>("apps")->model()->rowCount() == 2; }));
        } else {
            // The connection's figures, with the public address's Show, come with the first reading.
            ASSERT_TRUE(waitFor([&] {
                const auto order = readingOrder(pane);
                return trafficLine(pane) && std::any_of(order.begin(), order.end(), [](QWidget* w) {
                           return keywalk::nameOf(w) == "Show";
                       });
            }));
        }
        // Into a window of the test's own, between two buttons, so that Tab can leave it.
        p.widget.release();
        const auto window = keywalk::windowAround(pane, {1100, 900});
        pane->show();
        QApplication::processEvents();
        std::vector<QWidget*> stops;
        // The connections are read-only rows shown in full: nothing there for the keyboard.
        const auto readOnly = [](QWidget* w) { return w->objectName() == "connections"; };
        for (const auto& fault : keywalk::walkFaults(pane, stops, readOnly)) ADD_FAILURE() << fault;
        EXPECT_EQ(keywalk::namesOf(stops), c.stops);
        if (std::string(c.tab) != "Apps") continue;
        // Down moves to the next app; Space shows its connections, as a click does.
        auto* list = dynamic_cast<RowList*>(pane->findChild<QListView*>(QStringLiteral("apps")));
        ASSERT_NE(list, nullptr);
        const auto* rows = static_cast<const AppRowsModel*>(list->model());
        list->focusAt(0, -1);
        keywalk::press(Qt::Key_Down);
        ASSERT_EQ(list->currentIndex().row(), 1);
        const auto id = rows->entry(1).id;
        keywalk::press(Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] {
            for (int r = 0; r < rows->rowCount(); ++r)
                if (rows->entry(r).id == id) return rows->picked(r);
            return false;
        }));
        EXPECT_EQ(rows->entry(list->currentIndex().row()).id, id) << "the focus left the app it picked";
    }
}
