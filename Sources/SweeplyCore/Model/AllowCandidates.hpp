#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Hash.hpp"
#include "Model/Allowlist.hpp"
#include "Records/InstalledApp.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

// One entry offered when the user adds to the allowlist.
struct AllowCandidate {
    std::string value; // what goes into the allowlist: bundle id or name, executable path, or host
    std::string title;
    std::string note; // "installed", "running", the path, or "N tabs"
    std::optional<std::string> iconPath;
    bool kept = false;
    std::optional<std::string> warning;

    bool operator==(const AllowCandidate&) const = default;
    std::size_t hash() const { return hashFields(value, title, note, iconPath, kept, warning); }
};

namespace AllowCandidates {

// Installed apps and running regular apps; with no sample yet, the installed ones alone.
std::vector<AllowCandidate> apps(const Snapshot* snapshot, const std::vector<InstalledApp>& installed,
                                 const Allowlist& allowlist);
// The user's own processes, other than apps, that a run could act on.
std::vector<AllowCandidate> processes(const Snapshot&, const Allowlist&);
// Hosts of open web tabs, most tabs first.
std::vector<AllowCandidate> sites(const Snapshot&, const Allowlist&);
// How many of the user's processes a process entry (a name or a path) covers.
std::int64_t sharedCount(const std::string& key, const Snapshot&);
// An app entry by the name the user knows it by: a running app's, else an installed one's; the stored
// id when neither names it.
std::string appName(const std::string& id, const Snapshot*, const std::vector<InstalledApp>& installed);

} // namespace AllowCandidates
} // namespace sweeply
