#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "Alerts/AlertsSection.hpp"
#include "Base/AppLayout.hpp"
#include "Base/RuntimeFolder.hpp"
#include "Browser/BridgeInstall.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/BrowserBridge.hpp"
#include "Engine/Engine.hpp"
#include "Kit/QtMainQueue.hpp"
#include "LoginItem.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Settings/RulesView.hpp"
#include "Panes/Settings/SpeedTestSection.hpp"
#include "Session.hpp"

namespace sweeply {

QWidget* makeSettingsPane(const PaneContext& ctx) {
    const std::string home = QDir::homePath().toStdString();
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    auto queue = std::make_shared<QtMainQueue>();
    RulesView::Services services{
        .login = std::make_shared<AutostartEntry>(AutostartEntry::defaultFile(),
                                                  AppLayout::self().program),
        .home = home,
        .scanDisk = ctx.scanDisk,
        .queue = queue,
        .alerts = [ctx, queue, home] { return new AlertsSection(ctx.engine, ctx.alerts, queue, home); },
        .protectedSection =
            [ctx](std::function<void()> showAllowlist) {
                PaneContext hosted = ctx;
                hosted.showAllowlist = std::move(showAllowlist);
                return makeProtectedSection(hosted);
            },
        .speedTest = [ctx]() -> QWidget* {
            return ctx.speed ? makeSpeedTestSection(ctx, ctx.speed) : nullptr;
        },
        .browserLink = BridgeInstall::linkProbe(
            BrowserBridge::shared(),
            BridgeInstall::extensionPlaces(AppLayout::self().data),
            BridgeInstall::runningReader(),
            BridgeInstall::turnedOffReader(home, configHome && configHome[0] == '/' ? configHome : "")),
        .runtimeFolderProblem =
            [] {
                return RuntimeFolder::problem(BridgeWire::socketFolder(BridgeWire::currentEnvironment()),
                                              ::geteuid());
            },
        .session = sessionKind(sessionEnvironment()),
    };
    return new RulesView(ctx.engine, ctx.toaster, std::move(services));
}

} // namespace sweeply
