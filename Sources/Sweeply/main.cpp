// Sweeply: a tray item that keeps the machine tidy, and a dashboard opened on request.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

#include "App/AppLifetime.hpp"
#include "App/LiveStart.hpp"
#include "App/MacStatsReader.hpp"
#include "App/Sampler.hpp"
#include "App/SettingsFile.hpp"
#include "App/SingleInstance.hpp"
#include "Base/AppLayout.hpp"
#include "Browser/BridgeWire.hpp"
#include "Kit/QtMainQueue.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ThemeIcons.hpp"
#include "LoginItem.hpp"
#include "Panes/Overview/OverviewCards.hpp"
#include "Panes/PaneContext.hpp"
#include "Shell/AlertRelay.hpp"
#include "Shell/AppIcon.hpp"
#include "Shell/Banners.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/Glyph.hpp"
#include "Shell/MenuBarModel.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/PermissionCard.hpp"
#include "Shell/PermissionGuideHost.hpp"
#include "Shell/SpeedSource.hpp"
#include "Shell/TrayItem.hpp"
#include "Shell/TrayPresence.hpp"
#include "WindowServer.hpp"

using namespace sweeply;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Icon themes are read by Sweeply itself, through the checked opening, from here on.
    ThemeIcons::takeOverFromQt();
    QApplication::setApplicationName(QStringLiteral("Sweeply"));
    if (AppLayout::self().installed) QApplication::setApplicationVersion(QStringLiteral(SWEEPLY_VERSION));
    // The desktop matches the windows to the installed entry by this id (Wayland) and by the class (X).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopID));
    // One copy per user: a later start brings the running copy's dashboard forward and ends, before it
    // reads or writes anything.
    SingleInstance instance(SingleInstance::folders(BridgeWire::currentEnvironment()));
    if (const auto& problem = instance.problem()) {
        qWarning("Sweeply: %s", problem->c_str());
        // Started from the desktop's menu, the error output is seen by no one.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Sweeply can't start"),
                        QString::fromStdString("Sweeply " + *problem +
                                               ", so it can't tell whether another copy is running."));
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 1;
    }
    if (!instance.first()) {
        if (!instance.handOver()) qWarning("Sweeply: another copy is running and did not answer");
        return 0;
    }
    useSettingsFile();
    // An autostart entry left by a copy of Sweeply since moved or removed starts this one instead.
    AutostartEntry(AutostartEntry::defaultFile(), AppLayout::self().program).renew();
    // Before anything else runs: a logout or Ctrl-C from here on quits through the saving path.
    QuitSignals quitSignals;
    Theme::install(app);

    QtTimerSource timers;
    LiveSetup setup;
    setup.timers = &timers;
    setup.main = std::make_shared<QtMainQueue>();
    // Earlier builds kept the data where a Linux user never looks; it moves once, before anything reads it.
    if (const auto left = Store::moveOldDataDir(Store::environment())) qWarning("Sweeply: %s", left->c_str());
    setup.store = Store{Store::defaultDir()};
    setup.home = QDir::homePath().toStdString();
    LiveObjects live = Live::start(setup);
    const auto engine = live.engine;
    if (const auto& d = engine->settingsDamage())
        qWarning("Sweeply: %s", BannerTexts::settingsDamaged(d->reason, d->copy, d->kept).c_str());
    for (const auto& log : engine->logsSetAside())
        qWarning("Sweeply: %s", BannerTexts::logSetAside(log.file, log.reason, log.copy).c_str());
    // Only shutdown work: the idle clocks and screen time are written back, on a quit from the menu, a
    // signal, a closed last window or a lost display alike.
    saveOnEveryExit([weak = std::weak_ptr<Engine>(engine)] {
        if (const auto e = weak.lock()) {
            e->save();
            e->waitForSaves();
        }
    });

    // After a crash the desktop's proxy may still point at the dead engine: no window before it is put back.
    // Both stay for main's whole run, as the answer may come only once a quit signal ended the wait.
    QEventLoop waitingForSettings;
    bool settingsBack = false;
    live.whenSettingsBack([&] {
        settingsBack = true;
        waitingForSettings.quit();
    });
    if (!settingsBack) {
        quitSignals.setOnQuit([&] { waitingForSettings.quit(); });
        waitingForSettings.exec();
        quitSignals.setOnQuit({});
        if (quitSignals.received()) return 0; // saved on the way out
    }

    DashboardWindow dashboard([engine] { return dashboardFacts(*engine, missingPermissions(*engine)); },
                              [](std::function<void(MacStats)> done) { MacStatsReader::shared().read(std::move(done)); });
    const std::string trash = Sampler::trashFolder(setup.home);
    const auto guide = std::make_shared<PermissionGuideHost>(GuideHooks{
        .engine = engine,
        .isOn = [trash](PermissionGuide::DraggedPermission p) {
            return p == PermissionGuide::DraggedPermission::accessibility ? sharedWindowServer().trusted()
                                                                          : PermissionGuide::listed(trash);
        },
        .sample = live.sample,
        .scanDisk = live.scanDisk,
        .trash = trash,
        .downloads = setup.home + "/Downloads"});
    PaneContext panes{.engine = engine,
                      .toaster = dashboard.toaster(),
                      .alerts = live.alerts,
                      .notifier = live.notifier,
                      .sample = live.sample,
                      .openProcesses = [&dashboard] { dashboard.openProcesses(); },
                      .tabRemembered = [&dashboard] { dashboard.refresh(); },
                      .scanDisk = live.scanDisk,
                      .guide = guide}; // the speed tester and the capture controller come with finishStart()
    // The rest of the runtime, once, after the window is up: made before the first pane or popover, which
    // would otherwise lack the speed test and the capture.
    const auto startRest = [&] {
        if (!live.rest) return;
        finishStart(live);
        panes.speed = live.speed;
        panes.proxy = live.proxy;
    };
    dashboard.setPaneMaker([&panes, startRest](Pane p) {
        startRest();
        return makePane(p, panes);
    });
    instance.onShow([&dashboard] { dashboard.present(); });
    TrayItem tray([&dashboard] { dashboard.present(); }, [] { QApplication::quit(); });
    // A click on the tray icon opens the popover there; it is built on the first click, as it follows
    // the engine from then on.
    std::unique_ptr<MenuBarView> popover;
    tray.setClick([&](std::optional<QRect> at) {
        startRest(); // the popover follows the speed test from its first showing
        if (!popover)
            popover = std::make_unique<MenuBarView>(
                engine, speedSource(live.speed),
                MenuBarHooks{.openDashboard = [&dashboard] { dashboard.present(); },
                             .quit = [] { QApplication::quit(); },
                             .nextRunCard = [engine] { return new NextRunCardView(engine, false); },
                             .alerts = live.alerts});
        popover->popUp(at);
    });
    const auto refresh = [&] {
        const auto missing = missingPermissions(*engine);
        tray.setState(glyphState({.missingPermissions = missing && !missing->empty(),
                                  .held = engine->held().has_value(),
                                  .paused = engine->paused(),
                                  .learning = engine->learning() || engine->asRoot()}));
        tray.setNeeds(
            needsYou(missing, engine->held() ? std::optional(engine->held()->actions.size()) : std::nullopt));
        if (dashboard.isVisible()) dashboard.refresh();
    };
    const auto refreshing = engine->observers().observe("", refresh);
    refresh();
    // Without a display nothing is drawn again: a run under way records itself, then all is saved.
    endWhenDisplayLost([engine, refreshing] {
        engine->observers().remove(refreshing);
        for (int i = 0; i < 3000 && engine->running(); ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            QThread::msleep(10);
        }
    });

    // A click on a notification brings the dashboard forward.
    live.notifier->setActivate([&dashboard] { dashboard.present(); });
    // Alerts no notification carried: the dashboard's toast, and a mark on the tray icon until seen.
    AlertRelay alertRelay(live.alerts, dashboard, tray);

    // Becoming active again re-reads the machine, the refused folders and the notification status at once.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged,
                     [guide, notifier = live.notifier](Qt::ApplicationState s) {
                         if (s != Qt::ApplicationActive) return;
                         guide->recheck();
                         notifier->refreshStatus();
                     });

    TrayPresence presence(tray, [] { return TrayPresence::hostPresent(); });
    presence.followWatcher();
    presence.followDisplay();
    if (!presence.shown()) dashboard.present(); // no tray to click: never leave the user without a window
    // The desktop's answers come through the event loop in any case, so asking after the first show
    // changes nothing the first paint uses.
    Theme::followDesktop(app);
    // The windows' icon comes once the first window is up: looking up the installed one reads the icon
    // theme's folders, and drawing and sending the drawn one's sizes held that window back.
    QTimer::singleShot(0, [] { QApplication::setWindowIcon(appIcon()); });
    // With no pane wanted (a start into the tray), from the event loop at once.
    QTimer::singleShot(0, startRest);

    return app.exec();
}
