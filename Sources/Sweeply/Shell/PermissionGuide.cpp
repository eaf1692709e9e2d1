#include "Shell/PermissionGuide.hpp"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace sweeply::PermissionGuide {

bool readable(const std::string& path) {
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    DIR* d = ::opendir(path.c_str());
    if (!d) return false;
    errno = 0;
    ::readdir(d);
    const bool ok = errno == 0;
    ::closedir(d);
    return ok;
}

} // namespace sweeply::PermissionGuide
