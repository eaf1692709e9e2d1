#include "Shell/PermissionCard.hpp"

#include "Browser/KnownBrowsers.hpp"
#include "Engine/Engine.hpp"

namespace sweeply {

std::string browserName(const std::string& id) {
    return browserDisplayName(id);
}

std::string PermissionCard::id() const {
    switch (kind) {
    case Kind::accessibility: return "accessibility";
    case Kind::fullDiskAccess: return "fullDiskAccess";
    case Kind::downloads: return "downloads";
    case Kind::automation: return "automation-" + browser;
    }
    return {};
}

std::string PermissionCard::name() const {
    switch (kind) {
    case Kind::accessibility: return "Accessibility";
    case Kind::fullDiskAccess: return "Trash access";
    case Kind::downloads: return "Downloads";
    case Kind::automation: return "Sweeply's extension in " + browserName(browser);
    }
    return {};
}

std::optional<std::string> PermissionCard::caption() const {
    switch (kind) {
    case Kind::automation: return "Connect it in Settings › Browsers.";
    default: return std::nullopt;
    }
}

std::string PermissionCard::title() const {
    // An extension is connected, not switched on.
    switch (kind) {
    case Kind::downloads:
        return "Downloads access is off";
    case Kind::automation:
        return name() + " is not connected";
    default:
        return name() + " is off";
    }
}

std::string PermissionCard::explanation() const {
    switch (kind) {
    case Kind::accessibility: return "Sweeply can't tell which window you're using, so it closes no windows.";
    case Kind::fullDiskAccess:
        return "Sweeply can't read the Trash, so old Trash isn't emptied. The other disk rules still run.";
    case Kind::downloads: return "Sweeply can't read Downloads, so old downloads aren't moved to the Trash.";
    case Kind::automation: return "Sweeply can't read or close its tabs.";
    }
    return {};
}

std::vector<PermissionCard> PermissionCard::cards(const std::optional<Snapshot>& snap,
                                                  const std::optional<DiskScan>& disk) {
    std::vector<PermissionCard> out;
    if (snap && !snap->axTrusted) out.push_back({Kind::accessibility, {}});
    // Either probe saying no is enough; an unprobed Trash says nothing.
    if ((disk && !disk->fullDiskAccess) || (snap && snap->trashReadable == false))
        out.push_back({Kind::fullDiskAccess, {}});
    if (disk && !disk->downloadsAccess) out.push_back({Kind::downloads, {}});
    if (snap)
        for (const auto& id : snap->automationDenied) out.push_back({Kind::automation, id});
    return out;
}

std::optional<std::vector<PermissionCard>> missingPermissions(const Engine& engine) {
    if (!engine.snapshot()) return std::nullopt;
    return PermissionCard::cards(engine.snapshot(), engine.diskScan());
}

} // namespace sweeply
