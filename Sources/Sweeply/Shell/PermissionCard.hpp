#pragma once
// The permissions Sweeply misses, derived from the latest sample and disk scan in one fixed order,
// with the texts their cards show.
#include <optional>
#include <string>
#include <vector>

#include "Disk/DiskScan.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

class Engine;

struct PermissionCard {
    enum class Kind { automation, accessibility, fullDiskAccess, downloads };
    Kind kind = Kind::accessibility;
    std::string browser; // the refusing browser's id; automation only

    std::string id() const;
    std::string name() const;
    std::optional<std::string> caption() const;
    // "<name> is off"; Downloads and the browsers' extensions have their own wording.
    std::string title() const;
    std::string explanation() const;

    // Accessibility, Full Disk Access, Downloads, then one card per refusing browser in sample order.
    static std::vector<PermissionCard> cards(const std::optional<Snapshot>&, const std::optional<DiskScan>&);

    bool operator==(const PermissionCard&) const = default;
};

// A browser's display name; unknown ids are shown as they are.
std::string browserName(const std::string& bundleID);

// The missing permissions and unconnected extensions; absent until the first sample, when nothing is
// known yet.
std::optional<std::vector<PermissionCard>> missingPermissions(const Engine&);

} // namespace sweeply
