#pragma once
#include <optional>
#include <string>

namespace sweeply::procfs {

// Whole text of a small file (procfs files report size 0, so read until the end); absent when unreadable.
std::optional<std::string> readText(const std::string& path);
// Target of a symbolic link; absent when it is not one or cannot be read.
std::optional<std::string> readLink(const std::string& path);

} // namespace sweeply::procfs
