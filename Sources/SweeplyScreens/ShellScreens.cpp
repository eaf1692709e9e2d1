// The dashboard window with fixture counts and readings, wide and at its minimum size.
#include "Kit/MacStats.hpp"
#include "Kit/Toast.hpp"
#include "Screens.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/PermissionCard.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

DashboardFacts fixtureFacts() {
    DashboardFacts f;
    f.sidebar.counts = {"4", "23", "7", "3.41 GB", std::nullopt, std::nullopt};
    f.sidebar.badge = "4";
    f.sidebar.missing = std::vector<PermissionCard>{{PermissionCard::Kind::accessibility, {}},
                                                    {PermissionCard::Kind::fullDiskAccess, {}}};
    f.planEmpty = false;
    f.diskScanned = false;
    return f;
}

void fixtureRead(std::function<void(MacStats)> done) {
    done(MacStats{.cpu = 0.374, .memory = 0.62, .gpu = std::nullopt, .tempC = 52.4, .selfCPU = 3.4,
                  .selfMemory = 148u * 1024 * 1024});
}

// Two browsers whose extension is not connected: the sidebar's longest line of its kind.
DashboardFacts extensionsFacts() {
    DashboardFacts f = fixtureFacts();
    f.sidebar.missing = std::vector<PermissionCard>{{PermissionCard::Kind::automation, "chromium"},
                                                    {PermissionCard::Kind::automation, "firefox-esr"}};
    return f;
}

QWidget* dashboard(Pane pane, bool toast, DashboardFacts (*facts)() = fixtureFacts) {
    auto* w = new DashboardWindow(facts, fixtureRead);
    w->setPane(pane);
    if (toast) w->alertArrived(Toast::make("Closed 3 windows idle for more than 2 hours", false));
    return w;
}

const AddScreen wide("dashboard-wide", [] { return dashboard(Pane::overview, true); }, QSize(1180, 820));
const AddScreen narrow("dashboard-narrow", [] { return dashboard(Pane::disk, false); }, QSize(900, 600));
// The sizes of the screens people use, with the sidebar's permission line at its longest.
const AddScreen onScreens[] = {
    {"dashboard-900x600", [] { return dashboard(Pane::overview, false, extensionsFacts); }, QSize(900, 600)},
    {"dashboard-1440x900", [] { return dashboard(Pane::overview, false, extensionsFacts); }, QSize(1440, 900)},
    {"dashboard-1600x1000", [] { return dashboard(Pane::overview, true, extensionsFacts); }, QSize(1600, 1000)},
};

} // namespace
