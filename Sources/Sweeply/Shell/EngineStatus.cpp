#include "Shell/EngineStatus.hpp"

#include <QStringList>

#include "Base/Dates.hpp"
#include "Engine/Engine.hpp"
#include "Kit/ShownText.hpp"

namespace sweeply {

QString engineStatusText(const Engine& engine) {
    QStringList lines;
    if (engine.asRoot())
        lines << QStringLiteral("Running as root: runs only record what they would do. Start Sweeply as "
                                "your own user to let it act.");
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
        lines << QStringLiteral("  • %1 — %2").arg(QString::fromStdString(shownText(a.target)), QString::fromStdString(a.reason));
    if (const auto& s = engine.snapshot())
        lines << QStringLiteral("Last sample: %1 processes, %2 windows, %3 tabs")
                     .arg(s->procs.size())
                     .arg(s->windows.size())
                     .arg(s->tabs.size());
    lines << QStringLiteral("Recent runs: %1").arg(engine.runs().size());
    return lines.join(QLatin1Char('\n'));
}

} // namespace sweeply
