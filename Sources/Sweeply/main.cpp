// Sweeply: a tray item that keeps the machine tidy, and a dashboard opened on request.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "App/AppLifetime.hpp"
#include "App/LiveStart.hpp"
#include "App/QtMainQueue.hpp"
#include "Kit/Theme.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Panes/PaneContext.hpp"
#include "App/MacStats.hpp"
#include "Shell/Glyph.hpp"
#include "Shell/TrayItem.hpp"
#include "Shell/TrayPresence.hpp"

using namespace sweeply;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sweeply"));
    // Before anything else runs: a logout or Ctrl-C from here on quits through the saving path.
    QuitSignals quitSignals;
    Theme::install(app);

    QtTimerSource timers;
    LiveSetup setup;
    setup.timers = &timers;
    setup.main = std::make_shared<QtMainQueue>();
    setup.store = Store{Store::defaultDir()};
    setup.home = QDir::homePath().toStdString();
    const LiveObjects live = Live::start(setup);
    const auto engine = live.engine;
    // Only shutdown work: the idle clocks and screen time are written back, on a quit from the menu, a
    // signal, a closed last window or a lost display alike.
    saveOnEveryExit([weak = std::weak_ptr<Engine>(engine)] {
        if (const auto e = weak.lock()) {
            e->save();
            e->waitForSaves();
        }
    });

    // Permission probes are not wired yet, so the line keeps saying they are being checked.
    DashboardWindow dashboard([engine] { return dashboardFacts(*engine, std::nullopt); },
                              [](std::function<void(MacStats)> done) { MacStatsReader::shared().read(std::move(done)); });
    PaneContext panes{.engine = engine,
                      .toaster = dashboard.toaster(),
                      .alerts = live.alerts,
                      .notifier = live.notifier,
                      .sample = live.sample,
                      .openProcesses = [&dashboard] { dashboard.openProcesses(); },
                      .speed = live.speed};
    dashboard.setPaneMaker([&panes](Pane p) { return makePane(p, panes); });
    TrayItem tray([&dashboard] { dashboard.present(); }, [] { QApplication::quit(); });
    const auto refresh = [&] {
        tray.setState(glyphState({.missingPermissions = false,
                                  .held = engine->held().has_value(),
                                  .paused = engine->paused(),
                                  .learning = engine->learning() || engine->asRoot()}));
        if (dashboard.isVisible()) dashboard.refresh();
    };
    engine->observers().observe("", refresh);
    refresh();

    // A click on a notification brings the dashboard forward.
    live.notifier->setActivate([&dashboard] { dashboard.present(); });

    // Becoming active again re-reads the machine and the notification status at once.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged,
                     [sample = live.sample, notifier = live.notifier](Qt::ApplicationState s) {
                         if (s != Qt::ApplicationActive) return;
                         sample();
                         notifier->refreshStatus();
                     });

    TrayPresence presence(tray, [] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    if (!presence.shown()) dashboard.present(); // no tray to click: never leave the user without a window

    return app.exec();
}
