#pragma once
// Replacing a file whole: the new contents go to a temporary file beside the target, which is synced and
// renamed over it, so a reader never sees half a file, a failed write leaves the old one as it was, and a
// link planted at the target is replaced rather than written through.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace sweeply {

// 0 once `target` holds `bytes` with `mode`; else the errno of the step that failed, with the temporary
// file removed and `target` untouched.
int replaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

} // namespace sweeply
