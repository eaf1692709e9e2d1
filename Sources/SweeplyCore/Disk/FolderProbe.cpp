#include "Disk/FolderProbe.hpp"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace sweeply {

FolderAccess probeFolder(const std::string& path) {
    if (path.find('\0') != std::string::npos) return FolderAccess::refused;
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FolderAccess::missing : FolderAccess::refused;
    DIR* d = ::opendir(path.c_str());
    if (!d) return FolderAccess::refused;
    errno = 0;
    ::readdir(d);
    const bool ok = errno == 0;
    ::closedir(d);
    return ok ? FolderAccess::listed : FolderAccess::refused;
}

} // namespace sweeply
