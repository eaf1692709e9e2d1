#pragma once
#include <string>

#include "Base/Dates.hpp"

namespace sweeply::FileRemoval {

// Both calls act on `path`, which must lie below `root`. The root's real folder is opened first and every
// folder between it and the item is entered relative to the one before without following links, so a
// folder swapped for a link after the containment check cannot lead the removal anywhere else. The item
// itself is never followed either: a link is removed or moved, not what it points to.
// Each returns 0 on success, else the errno of the step that failed.

// Deletes the item; a folder goes with everything in it.
int remove(const std::string& path, const std::string& root);

// Moves the item into the freedesktop Trash at trashDir ("…/.local/share/Trash"), writing its
// info/<name>.trashinfo with the original path and the deletion time (local time).
int trash(const std::string& path, const std::string& root, const std::string& trashDir, Date now);

// The Trash of the user whose home folder is given.
std::string trashDir(const std::string& home);

} // namespace sweeply::FileRemoval
