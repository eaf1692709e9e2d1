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

} // namespace sweeply::RuntimeFolder
