#include "linux/OutsideFile.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "Model/OutsideRead.hpp"

namespace sweeply::outside {

std::optional<std::string> read(const std::string& path, std::size_t limit) {
    std::string why;
    auto bytes = readOutsideFile(path, limit, &why);
    // Missing, or a folder on the way missing: nothing to skip.
    if (bytes || why.empty() || why == std::generic_category().message(ENOENT) ||
        why == std::generic_category().message(ENOTDIR))
        return bytes;
    // The same file is looked at again by every reader and rescan; the log says it once.
    static std::mutex lock;
    static std::set<std::string> told;
    const std::lock_guard held(lock);
    if (told.insert(path).second)
        std::fprintf(stderr, "Sweeply: skipped %s: %s%s\n", path.c_str(), why.starts_with("is ") ? "it " : "",
                     why.c_str());
    return std::nullopt;
}

} // namespace sweeply::outside
