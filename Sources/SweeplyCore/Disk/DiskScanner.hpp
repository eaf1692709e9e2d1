#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Dates.hpp"
#include "Disk/DiskEnvironment.hpp"
#include "Disk/DiskScan.hpp"
#include "Model/Shell.hpp"
#include "Records/Disk.hpp"

namespace sweeply::DiskScanner {

// --- File-system functions shared by the rules. None follows a symbolic link below the path it is
// given, and each answers empty or absent where the file system refuses.

// Full paths of the folder's direct children, hidden ones included, in byte order of their names.
std::vector<std::string> entries(const std::string& path);
// Whether the item itself is a directory (a link to a folder is not) or itself a symbolic link.
bool isDir(const std::string& path);
bool isLink(const std::string& path);
// Allocated bytes on disk of a file, or of every item inside a folder; links count 0.
std::int64_t size(const std::string& path);
// Modification date of the item itself.
std::optional<Date> modified(const std::string& path);
// Newest modification date of anything inside the folder, at any depth; returns as soon as one is at
// or after `limit`. Absent when nothing inside has a date or the folder cannot be read.
std::optional<Date> newestInside(const std::string& path, Date limit);
// When the item arrived in its folder: its birth time where the file system records one, else the
// time its inode last changed (which a move into the folder updates).
std::optional<Date> addedDate(const std::string& path);

// --- Rules of plain folders and tools.

DiskRuleScan caches(const DiskEnvironment&);
DiskRuleScan logs(const DiskEnvironment&);
// Whether a file name reads as a log: "x.log" or a rotated "x.log.1", "x.log.gz".
bool logName(std::string_view name);
DiskRuleScan packageCaches(const DiskEnvironment&);
DiskRuleScan docker(const DiskEnvironment&);
// The rules of a build tool and simulators this system does not have: always empty, without a note.
DiskRuleScan derivedData(const DiskEnvironment&);
DiskRuleScan simulators(const DiskEnvironment&);

// A package tool's cache: the tools tried in order, the arguments of its clean command, its folder.
struct PackageCache {
    std::vector<std::string> tools;
    std::vector<std::string> arguments;
    std::string folder;
};
std::vector<PackageCache> packageCacheTable(const DiskEnvironment&);
// The folder a cleanup command of the package-caches or libraries rule empties or removes, so that what
// it freed can be measured before and after; absent for commands whose effect has no folder.
std::optional<std::string> commandFolder(const std::vector<std::string>& command, const DiskEnvironment&);

// The user's Trash: the freedesktop home trash, whose "files" folder holds the trashed items and whose
// "info" folder records when each was trashed.
std::string trashFolder(const std::string& home);
struct TrashScan {
    DiskRuleScan scan;
    bool readable = true; // false only when the folder exists and cannot be listed
};
TrashScan trash(const DiskEnvironment&);
// Entries of `folder` added over 30 days ago. For Downloads they must also be untouched since, not
// hidden and not a repository; for the Trash the date is the one its info file records.
std::vector<DiskItem> addedLongAgo(const std::string& folder, const DiskEnvironment&, bool downloads);

// --- Build products in projects.

// Marker file -> build folder names it makes removable.
extern const std::array<std::pair<std::string_view, std::array<std::string_view, 4>>, 4> markers;
extern const std::array<std::string_view, 9> heavy;      // never searched for projects nor sources
extern const std::array<std::string_view, 13> cacheDirs; // further folders not read for sources

DiskRuleScan builds(const DiskEnvironment&);
// Folders holding a marker file, breadth first; `depth` levels below root are still examined.
std::vector<std::string> projects(const std::string& root, int depth);
// Newest modification date of a source file of the project; returns at the first at or after `limit`.
std::optional<Date> newestSource(const std::string& project, Date limit);
// Whether the path or one of its ancestors (never "/") holds a ".git" entry.
bool inGit(const std::string& path);
// Whether a build folder may go: it holds no repository and, inside a work tree, git tracks nothing in it.
bool removableBuild(const std::string& path, const std::string& project, bool inGit,
                    const std::optional<std::string>& git,
                    const std::function<std::optional<ShellResult>(const std::vector<std::string>&)>& run);

// --- Old tool versions and large files.

DiskRuleScan libraries(const DiskEnvironment&);
// Installed nvm versions to keep (the newest and the default); absent when the default is unknown.
std::optional<std::set<std::string>> nvmKeep(const std::vector<std::string>& names,
                                             const std::optional<std::string>& alias);
// Large or long-unused files under home, biggest first, at most 50.
std::vector<Suggestion> suggestions(const DiskEnvironment&);
// Regular files under home of at least `minBytes` allocated, in no fixed order, found by a parallel
// walk that stays on home's file system, enters hidden folders and passes over the `skip` folders. Last
// use is the later of access and modification where the file system keeps access times, else the
// change time.
std::vector<Suggestion> largeFiles(const std::string& home, std::int64_t minBytes,
                                   const std::vector<std::string>& skip);

// The folders the cleanup rules own (the caches, the package tools' caches, old tool versions, the
// Trash): the large-file walk leaves them to their rules.
std::vector<std::string> ownedFolders(const DiskEnvironment&);

// Whether a name read from a tool's output may become a path component or an argument.
bool safeName(std::string_view name);

// Every rule, the access flags and the suggestions. Never fails.
DiskScan scan(const DiskEnvironment&);

} // namespace sweeply::DiskScanner
