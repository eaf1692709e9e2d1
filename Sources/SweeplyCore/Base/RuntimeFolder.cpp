#include "Base/RuntimeFolder.hpp"

#include <sys/stat.h>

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

} // namespace sweeply::RuntimeFolder
