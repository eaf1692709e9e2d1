#include "Shell/PermissionGuide.hpp"

#include "Disk/FolderProbe.hpp"

namespace sweeply::PermissionGuide {

bool readable(const std::string& path) {
    return probeFolder(path) != FolderAccess::refused;
}

bool listed(const std::string& path) {
    return probeFolder(path) == FolderAccess::listed;
}

std::string_view name(DraggedPermission p) {
    return p == DraggedPermission::accessibility ? "Accessibility" : "Trash access";
}

SettingsPane paneOf(DraggedPermission p) {
    return p == DraggedPermission::accessibility ? SettingsPane::accessibility : SettingsPane::allFiles;
}

bool canOpen(SettingsPane) {
    return false;
}

std::string help(SettingsPane pane, const std::string& folder) {
    switch (pane) {
    case SettingsPane::accessibility:
        return "Sweeply reads windows through the X display. Start it from your desktop session so that "
               "DISPLAY reaches a running X server.";
    case SettingsPane::allFiles:
    case SettingsPane::filesAndFolders:
        return "This desktop has no setting for it: let your user list " + folder + ", for example with "
               "chmod u+rx on it.";
    case SettingsPane::automation:
        return "The browser reaches Sweeply through Sweeply's extension: Settings › Browsers shows the one step "
               "that connects it.";
    }
    return {};
}

bool RescanGate::request(bool explicitly, Date now, std::optional<Date> scanAt) {
    if (lastRescan) {
        if (!scanAt || *scanAt < *lastRescan) return false; // the last request has not produced a scan yet
        if (secondsBetween(*lastRescan, now) < (explicitly ? 0 : 10)) return false;
    }
    lastRescan = now;
    return true;
}

bool RescanGate::recheckHeld(Date now, Date scanAt) const {
    return lastRescan && (scanAt < *lastRescan || secondsBetween(*lastRescan, now) < 10);
}

GuideClock GuideClock::opening(Date now) {
    return {addSeconds(now, deadlineSeconds)};
}

GuideClock::Tick GuideClock::tick(Date now, bool on) const {
    if (on) return Tick::on;
    return now > deadline ? Tick::expired : Tick::wait;
}

} // namespace sweeply::PermissionGuide
