// Sweeply: a tray item that keeps the machine tidy, and a dashboard opened on request.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "App/LiveStart.hpp"
#include "App/QtMainQueue.hpp"
#include "Kit/Theme.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/Glyph.hpp"
#include "Shell/TrayItem.hpp"

using namespace sweeply;

namespace {

QString statusText(const Engine& engine) {
    QStringList lines;
    lines << QStringLiteral("Next run: %1").arg(QString::fromStdString(isoString(engine.nextRunAt())));
    lines << (engine.paused() ? QStringLiteral("Scheduled runs are paused.")
                              : engine.learning() ? QStringLiteral("Learning: runs only record what they would do.")
                                                  : QStringLiteral("Watching."));
    if (const auto& held = engine.held())
        lines << QStringLiteral("A run is waiting for you: %1").arg(QString::fromStdString(held->reason));
    if (engine.configReadOnly())
        lines << QStringLiteral("Settings could not be repaired and are read-only until Sweeply restarts.");
    lines << QStringLiteral("Planned for the next run: %1").arg(engine.plan().size());
    for (const auto& a : engine.plan())
        lines << QStringLiteral("  • %1 — %2").arg(QString::fromStdString(a.target), QString::fromStdString(a.reason));
    if (const auto& s = engine.snapshot())
        lines << QStringLiteral("Last sample: %1 processes, %2 windows, %3 tabs")
                     .arg(s->procs.size())
                     .arg(s->windows.size())
                     .arg(s->tabs.size());
    lines << QStringLiteral("Recent runs: %1").arg(engine.runs().size());
    return lines.join(QLatin1Char('\n'));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sweeply"));
    QApplication::setQuitOnLastWindowClosed(false); // the tray item keeps running
    Theme::install(app);

    QtTimerSource timers;
    LiveSetup setup;
    setup.timers = &timers;
    setup.main = std::make_shared<QtMainQueue>();
    setup.store = Store{Store::defaultDir()};
    setup.home = QDir::homePath().toStdString();
    const LiveObjects live = Live::start(setup);
    const auto engine = live.engine;

    DashboardWindow dashboard([engine] { return statusText(*engine); });
    TrayItem tray([&dashboard] { dashboard.present(); }, [] { QApplication::quit(); });
    const auto refresh = [&] {
        tray.setState(glyphState({.missingPermissions = false,
                                  .held = engine->held().has_value(),
                                  .paused = engine->paused(),
                                  .learning = engine->learning()}));
        if (dashboard.isVisible()) dashboard.refresh();
    };
    engine->observers().observe("", refresh);
    refresh();

    // Only shutdown work: the idle clocks and screen time are written back.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [engine] { engine->save(); });
    // Becoming active again re-reads the machine at once.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, [sample = live.sample](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) sample();
    });

    if (QSystemTrayIcon::isSystemTrayAvailable()) tray.show();
    else dashboard.present(); // no tray to click: never leave the user without a window

    return app.exec();
}
