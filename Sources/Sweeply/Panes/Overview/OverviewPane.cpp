#include <QDir>
#include <QProcess>
#include <QStringList>

#include "Panes/Overview/OverviewCards.hpp"
#include "Panes/Overview/OverviewView.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Processes/ProcessTexts.hpp"
#include "Panes/Processes/TopUsageCard.hpp"
#include "Shell/Banners.hpp"

namespace sweeply {

QWidget* makeOverviewPane(const PaneContext& ctx) {
    OverviewView::Deps deps;
    deps.engine = ctx.engine;
    deps.toaster = ctx.toaster;
    deps.openProcesses = ctx.openProcesses;
    deps.banners = [ctx] { return makeBanners(ctx); };
    deps.topUsage = [engine = ctx.engine](std::function<void()> open) {
        return new TopUsageCard(engine, std::move(open));
    };
    deps.needsYou = [ctx] { return makeNeedsYouSection(ctx); };
    deps.home = QDir::homePath().toStdString();
    deps.cores = activeCores();
    deps.queueTexts = {ProcessesView::cpuText, ProcessesView::keepTitle, ProcessesView::keepMessage};
    deps.launch = [](const Reopen::Launch& l) {
        QStringList args;
        for (const auto& a : l.args) args << QString::fromStdString(a);
        // A program and its arguments, never a command line for a shell.
        return QProcess::startDetached(QString::fromStdString(l.program), args, QDir::homePath());
    };
    return new OverviewView(std::move(deps));
}

} // namespace sweeply
