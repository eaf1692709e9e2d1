#pragma once
// The data files' checked opening, for a file in a folder Sweeply does not own (the desktop's entries,
// icon themes). Defined with the data files' reading in Store.cpp.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace sweeply {

// A regular file of at most `limit` bytes, never waited on as a pipe. Unlike a data file, a link is
// followed (the desktop's own files are often links), but only to a regular file. Absent on any failure;
// why in `error` when given ("is not a regular file", "is larger than …", the system's word for others).
std::optional<std::string> readOutsideFile(const std::filesystem::path& path, std::size_t limit,
                                           std::string* error = nullptr);

} // namespace sweeply
