#pragma once
// The folder probes behind the permission cards and the rules of the guide that watches for a
// permission to turn on: which settings this desktop can open, when a rescan may be asked for, and
// when a shown guide closes.
#include <optional>
#include <string>
#include <string_view>

#include "Base/Dates.hpp"

namespace sweeply::PermissionGuide {

// No card for a missing folder: true when nothing exists at the path or its listing succeeds. A folder
// the app may not list means a missing permission, not a missing folder.
bool readable(const std::string& path);
// What "on" means for a watching guide: an existing folder was really listed. A folder that is not
// there proves nothing, so it never counts as a grant.
bool listed(const std::string& path);

// The permissions granted by adding Sweeply to a list.
enum class DraggedPermission { accessibility, fullDiskAccess };
std::string_view name(DraggedPermission);

// The four privacy settings a card or the guide would open.
enum class SettingsPane { accessibility, allFiles, filesAndFolders, automation };
SettingsPane paneOf(DraggedPermission);
// This desktop has no settings page for any of them: the permissions are the X display answering,
// folder modes and a scripting bridge that does not exist here. Cards show what to do instead.
bool canOpen(SettingsPane);
// What the user does instead; `folder` is the folder concerned (the Trash or Downloads).
std::string help(SettingsPane, const std::string& folder = {});

// The throttle of disk rescans asked for after a permission change. `lastRescan` only moves forward.
struct RescanGate {
    std::optional<Date> lastRescan;
    // True, and the request noted, when a scan may start now: never while the newest scan (`scanAt`,
    // absent when none) is older than the last request, and not within 10 s of it unless explicit.
    bool request(bool explicitly, Date now, std::optional<Date> scanAt);
    // A recheck's result is dropped while an earlier request is pending or under 10 s old.
    bool recheckHeld(Date now, Date scanAt) const;
};

// The life of one shown guide: polled every second, it closes once the permission is on or 300 s
// after it opened.
struct GuideClock {
    static constexpr double pollSeconds = 1;
    static constexpr double deadlineSeconds = 300;
    enum class Tick { wait, on, expired };
    Date deadline;
    static GuideClock opening(Date now);
    Tick tick(Date now, bool on) const;
};

} // namespace sweeply::PermissionGuide
