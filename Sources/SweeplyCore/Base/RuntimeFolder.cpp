#include "Base/RuntimeFolder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sweeply::RuntimeFolder {

std::optional<std::string> problem(const std::filesystem::path& folder, uid_t owner) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return "Sweeply can't open " + folder.string() + ", the folder its browser bridge and helper listen in.";
    }
    std::string why;
    if (!S_ISDIR(st.st_mode))
        why = "is not a folder";
    else if (st.st_uid != owner)
        why = "was made by another user";
    else if (st.st_mode & 0077)
        why = "is open to other users";
    else
        return std::nullopt;
    return "Sweeply can't use " + folder.string() + ": it " + why +
           ", so browser tabs can't be read and the desktop's proxy can't be switched. Remove it, then open "
           "Sweeply again.";
}

std::optional<std::string> repairOwn(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) {
        if (st.st_uid != ::geteuid() || (st.st_mode & 0077) == 0) return std::nullopt;
        // Through the opened folder, so that what is changed is the folder looked at, never a link's target.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const bool done = ::fchmod(fd, 0700) == 0;
        ::close(fd);
        if (!done) return std::nullopt;
        return folder.string() + " was open to other users; it is private again.";
    }
    // Earlier copies set aside are never replaced.
    for (int n = 1; n <= 100; ++n) {
        auto aside = folder;
        aside += ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return folder.string() + " was not a folder; it was set aside as " + aside.string() + ".";
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace sweeply::RuntimeFolder
