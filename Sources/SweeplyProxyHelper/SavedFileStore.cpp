#include "SavedFileStore.hpp"

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FileSystem.hpp"

namespace sweeply {
using namespace helperfs;

SavedFileStore::SavedFileStore(std::string path, uid_t owner) : path_(std::move(path)), owner_(owner) {}

std::optional<std::vector<std::uint8_t>> SavedFileStore::load() {
    refusal_.reset();
    const auto parent = parentOf(path_);
    auto dir = openOwnedDirectory(parent, owner_, true);
    if (!dir) {
        // A folder kept as a link (dotfile managers keep them so) is not followed; a file behind it still
        // means the desktop may point at the engine, so it is refused with the reason rather than taken
        // for one that may read later, and the proxy is switched off instead of left on the engine.
        struct stat folder {
        }, file{};
        if (::lstat(parent.c_str(), &folder) == 0 && S_ISLNK(folder.st_mode) &&
            ::stat(path_.c_str(), &file) == 0)
            refusal_ = "are behind " + parent + ", a symbolic link the helper does not follow,";
        return std::nullopt;
    }
    std::string refused;
    auto bytes = readAt(dir.get(), lastComponent(path_), owner_, maxSize, &refused);
    if (!refused.empty()) refusal_ = std::move(refused);
    return bytes;
}

bool SavedFileStore::store(const std::vector<std::uint8_t>& bytes) {
    const auto parent = parentOf(path_);
    if (!makeDirectories(parent, 0700)) return false;
    auto dir = openOwnedDirectory(parent, owner_, false);
    if (!dir || ::fchmod(dir.get(), 0700) != 0) return false;
    const auto name = lastComponent(path_);
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return false;
    return writeAtomicallyAt(dir.get(), name, bytes.data(), bytes.size(), 0600);
}

void SavedFileStore::remove() {
    auto dir = openOwnedDirectory(parentOf(path_), owner_, false);
    if (dir) ::unlinkat(dir.get(), lastComponent(path_).c_str(), 0);
}

bool SavedFileStore::exists() {
    // No descriptor needed, so this answers even when none is free.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

std::optional<std::string> SavedFileStore::keepAside() {
    auto dir = openOwnedDirectory(parentOf(path_), owner_, true);
    if (!dir) return std::nullopt;
    const auto name = lastComponent(path_);
    // The first of .bad, .bad.2, .bad.3 … not taken: a new link never replaces an earlier copy.
    for (int n = 1; n <= maxKeptCopies; ++n) {
        const auto suffix = ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (::linkat(dir.get(), name.c_str(), dir.get(), (name + suffix).c_str(), 0) == 0)
            return path_ + suffix;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace sweeply
