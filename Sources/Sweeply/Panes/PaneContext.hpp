#pragma once
// What every pane is built with: the long-lived objects made at start and the window's hooks. Each
// pane reads the engine itself and observes it for its own redraws; the window only chooses the pane.
#include <QString>
#include <functional>
#include <memory>

#include <QString>

#include "Shell/Panes.hpp"

class QWidget;

namespace sweeply {

class Engine;
class Toaster;
class AlertInbox;
class Notifier;
class PermissionGuideHost;
class SpeedTester;
class ProxyController;

struct PaneContext {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Toaster> toaster;     // the dashboard window's
    std::shared_ptr<AlertInbox> alerts;
    std::shared_ptr<Notifier> notifier;
    std::function<void()> sample;         // queues a fresh sample of the machine
    std::function<void()> openProcesses;  // the Processes pane with every process shown
    std::function<void()> tabRemembered;  // a pane stored the tab it opens on next, which its count follows
    std::function<void()> scanDisk;       // rescans the disk rules with the current settings, in the background
    // Set by the Settings pane for the protected-processes section it hosts: switches to its Allowlist tab.
    std::function<void()> showAllowlist;
    std::shared_ptr<PermissionGuideHost> guide; // the permission guide; absent turns its buttons off
    std::shared_ptr<SpeedTester> speed;   // the one speed-test scheduler
    std::shared_ptr<ProxyController> proxy; // the one capture controller; absent leaves the Requests tab out
};

// The pane for `pane`, built afresh each time the window switches to it.
QWidget* makePane(Pane pane, const PaneContext&);

QWidget* makeOverviewPane(const PaneContext&);
QWidget* makeWindowsPane(const PaneContext&);
QWidget* makeProcessesPane(const PaneContext&);
QWidget* makeDiskPane(const PaneContext&);
QWidget* makeNetworkPane(const PaneContext&);
QWidget* makeSettingsPane(const PaneContext&);

// Parts that one pane hosts and another owns: the Windows pane's two tab lists, and the Settings
// pane's protected-processes section.
QWidget* makeBrowserTabsList(const PaneContext&);
QWidget* makeClosedTabsList(const PaneContext&);
QWidget* makeProtectedSection(const PaneContext&);

// A pane with only its title and, when given, the text for having nothing to show.
QWidget* placeholderPane(Pane pane, const QString& empty = {});

} // namespace sweeply
