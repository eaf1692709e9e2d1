#pragma once
// The per-user folder under $XDG_RUNTIME_DIR that holds the bridge's and the helper's sockets. Both
// refuse a folder they did not make private for this user; this says so in words the app can show.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace sweeply::RuntimeFolder {

// Absent when the folder is missing (it is made on use) or is a folder of `owner` closed to everyone
// else; otherwise the text to show, naming the folder and what to do.
std::optional<std::string> problem(const std::filesystem::path& folder, uid_t owner);

// For a folder of Sweeply's own inside a folder it owns (the data folder's "run"): a folder of this user
// that others may enter is closed to them; anything else at its name that is not a folder (a link, a
// file) is moved aside to the first free "<name>.bad", "<name>.bad.2" … so that a new folder can be
// made there. What was done, for the log; absent when nothing needed doing or nothing could be done.
std::optional<std::string> repairOwn(const std::filesystem::path& folder);

} // namespace sweeply::RuntimeFolder
