#pragma once
// Files read from folders Sweeply does not own: the desktop's application and autostart entries, the
// programs they name, the pictures they name.
#include <cstddef>
#include <optional>
#include <string>

namespace sweeply::outside {

// Bounds by kind: far above any real file of that kind, far below what could hold the app.
inline constexpr std::size_t entryLimit = 1 << 20;     // a desktop or autostart entry
inline constexpr std::size_t scriptLimit = 256 * 1024; // a launcher script an entry's Exec= runs
inline constexpr std::size_t iconLimit = 8 << 20;      // one icon picture

// The bytes of a regular file of at most `limit` bytes, read without waiting on a pipe (links are
// followed to what they lead to). Absent when missing or refused; a refused file is skipped with one
// line on the error output, once per file in a process.
std::optional<std::string> read(const std::string& path, std::size_t limit);

} // namespace sweeply::outside
