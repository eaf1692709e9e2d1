#pragma once
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Dates.hpp"
#include "Disk/DiskEnvironment.hpp"

// File-system plumbing of the disk scanner, shared by its source files only.
namespace sweeply::DiskScanner::walk {

Date fromTimespec(const timespec&);

// The names in a folder, or absent when it cannot be listed. A link given as `path` is followed, so a
// rule folder that is itself a link is still read; callers test children with isDir before descending.
std::optional<std::vector<std::string>> names(const std::string& path);

enum class Step { descend, skipChildren, stop };
// What a walk shows of one item: its full path, its name and its own attributes (links not followed).
using Visit = std::function<Step(const std::string& path, std::string_view name, const struct stat&)>;

// Visits everything below `root` (not root itself), depth first, each folder before its contents.
// Links are visited but never entered; folders that cannot be opened are passed over. With `sorted`,
// siblings come in byte order of their names. False when root itself cannot be opened as a folder.
bool below(const std::string& root, bool sorted, const Visit& visit);

// What a parallel walk reads of each child. `fields` are statx fields (STATX_TYPE is always read;
// the device always comes along); other fields of the stat it hands over may be zero. Links, and devices,
// pipes and sockets, are passed over unread unless asked for, as far as the folder listing tells.
struct Reading {
    unsigned fields = 0;
    bool links = true;
    bool special = true;
};

// Visits everything below `root` with several threads: each folder is opened once by path, listed in
// large reads, and its children are read with statx relative to it; once folders queue up, helper
// threads take them too. `visit` sees each child's folder, name and own attributes (links not
// followed) and answers, for a folder, whether to walk it too; it is called from several threads at
// once and in no fixed order. Folders that cannot be opened are passed over.
using Child = std::function<bool(const std::string& folder, const char* name, const struct stat&)>;
void parallel(const std::string& root, const Reading& reading, const Child& visit);

// The text of a regular file, absent when it cannot be read.
std::optional<std::string> readText(const std::string& path);

// The environment's tool lookup; an environment built without one has no tools.
inline std::optional<std::string> findTool(const DiskEnvironment& env, const std::string& name) {
    return env.tool ? env.tool(name) : std::nullopt;
}

} // namespace sweeply::DiskScanner::walk
