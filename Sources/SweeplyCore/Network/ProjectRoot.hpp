#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sweeply {

namespace ProjectRoot {

// The name of the nearest folder at or above `path`, strictly inside `home`, that holds a project
// marker file; absent for paths outside home, inside the private folders, or without a marker.
// `home` is absolute without a trailing "/"; `exists` is true for files and folders alike.
std::optional<std::string> name(std::string_view path, std::string_view home,
                                const std::function<bool(const std::string&)>& exists);

// Path texts as the platform's path helpers cut them: trailing "/" ignored, "/" stays "/".
// "/usr/local/bin/node" → "/usr/local/bin", "/node" → "/", "node" → "".
std::string deletingLastComponent(std::string_view path);
// "/a/b/" → "b", "/" → "/".
std::string lastComponent(std::string_view path);

} // namespace ProjectRoot
} // namespace sweeply
