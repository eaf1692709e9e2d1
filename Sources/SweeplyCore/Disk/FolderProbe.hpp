#pragma once
#include <string>

namespace sweeply {

// What one look into a folder finds: nothing there, a folder this user may list, or something that
// exists and cannot be listed (no permission, not a folder, a dangling link).
enum class FolderAccess { missing, listed, refused };

// Opens the folder and reads one entry; never a whole listing, so any thread may ask.
FolderAccess probeFolder(const std::string& path);

} // namespace sweeply
