#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sweeply::DiskPaths {

// True when the item itself is there; a final symbolic link is not followed, so a dangling link exists.
bool exists(const std::string& path);

// Trims, then "~" and a leading "~/" take the home folder; "~user" and everything else stay as written.
std::string expand(std::string_view path, std::string_view home);

// The form allowlist paths are compared in: absolute, "." and ".." and repeated or trailing slashes
// resolved lexically, lower-cased. The empty text gives "/".
std::string normalized(std::string_view path);

// Allowlist paths as kept entries: expanded against home, empty ones skipped, normalized.
std::vector<std::string> keptEntries(const std::vector<std::string>& paths, std::string_view home);

// Whether removing path stays inside root: both must be plain absolute paths, and the real path of the
// folder holding path must be root's real path or lie under it. The item itself is not resolved, so a
// link sitting in root counts as inside wherever it points.
bool inside(const std::string& path, const std::string& root);

// Whether a kept entry equals the path, holds it, or lies inside it (removing it would remove the entry).
bool kept(std::string_view path, const std::vector<std::string>& entries);

// A path as one line of valid UTF-8 that still names its file: control characters and bytes that are not
// UTF-8 are written as \n, \t or \xNN, everything else is kept as it is.
std::string printable(std::string_view path);

} // namespace sweeply::DiskPaths
