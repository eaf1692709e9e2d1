#include "Base/FileReplace.hpp"
#include "Base/RuntimeFolder.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace sweeply {

namespace {

// A name for the temporary file beside `name` that no other writer picks at the same time.
std::string temporaryName(const std::string& name) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string out = "." + name + ".";
    for (int i = 0; i < 6; ++i) out += letters[random() % (sizeof letters - 1)];
    return out;
}

// Whether `gid` is the private group of the user this process runs as; false when either is unknown.
bool ownPrivateGroup(gid_t gid) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* user = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &user) != 0 || !user || !pw.pw_name) return false;
    const std::string name = pw.pw_name;
    const gid_t primary = pw.pw_gid;
    struct group gr {};
    struct group* found = nullptr;
    // A group may list many members: the buffer grows until the entry fits.
    int error = ERANGE;
    for (std::size_t size = 16384; error == ERANGE && size <= (std::size_t(1) << 24); size *= 4) {
        buf.resize(size);
        error = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found);
    }
    if (error != 0 || !found || !gr.gr_name) return false;
    GroupEntry entry{.name = gr.gr_name, .gid = gr.gr_gid, .members = {}};
    for (char** m = gr.gr_mem; m && *m; ++m) entry.members.emplace_back(*m);
    return isPrivateGroup(entry, name, primary);
}

} // namespace

bool isPrivateGroup(const GroupEntry& group, const std::string& user, gid_t primaryGroup) {
    return !user.empty() && group.gid == primaryGroup && group.name == user &&
           std::all_of(group.members.begin(), group.members.end(), [&](const std::string& m) { return m == user; });
}

int replaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    if (!target.has_filename()) return EISDIR;
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    const int error = replaceFileAt(dir, target.filename().string(), bytes, mode);
    ::close(dir);
    return error;
}

int replaceFileAt(int dir, const std::string& name, std::string_view bytes, mode_t mode) {
    if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = temporaryName(name);
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    while (!error && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else bytes.remove_prefix(std::size_t(n));
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) error = errno;
    if (error) {
        ::unlinkat(dir, temp.c_str(), 0);
        return error;
    }
    // Makes the rename durable; the file is already whole, so a failure here is not reported.
    ::fsync(dir);
    return 0;
}

int openOwnFolder(const std::filesystem::path& path, mode_t mode, LinkAtFolder link) {
    const auto folder = path.has_filename() ? path : path.parent_path();
    if (!folder.has_filename()) return -EINVAL;
    const auto above = folder.parent_path().empty() ? std::filesystem::path(".") : folder.parent_path();
    // The folders above are the user's: followed where they are links, made private where missing.
    std::filesystem::path made;
    for (const auto& part : above) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    }
    const int parent = ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return -errno;
    const auto name = folder.filename().string();
    const auto ownAndClosed = [](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 002) &&
               (!(st.st_mode & 020) || ownPrivateGroup(st.st_gid));
    };
    // A few rounds: another program may put something back at the name between two steps.
    int result = -ELOOP;
    for (int round = 0; round < 5; ++round) {
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                result = -errno;
                break;
            }
            if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
                result = -errno;
                break;
            }
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (link == LinkAtFolder::followIfOwn) {
                const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0 && ownAndClosed(fd)) {
                    result = fd;
                    break;
                }
                if (fd >= 0) ::close(fd);
            }
            if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
                result = -errno;
                break;
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!RuntimeFolder::repairOwn(folder)) {
                result = -ENOTDIR;
                break;
            }
            continue;
        }
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR) continue; // replaced since it was looked at
            result = -errno;
            break;
        }
        struct stat own {};
        if (::fstat(fd, &own) != 0 || own.st_uid != ::geteuid()) {
            ::close(fd);
            result = -EPERM;
            break;
        }
        if ((own.st_mode & 022) && ::fchmod(fd, own.st_mode & 07755) != 0) {
            result = -errno;
            ::close(fd);
            break;
        }
        result = fd;
        break;
    }
    ::close(parent);
    return result;
}

std::optional<std::string> readSmallFileAt(int dir, const std::string& name, std::size_t limit) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= limit) {
        text.emplace();
        char buf[8192];
        while (text && text->size() <= limit) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) text.reset();
            if (n <= 0) break;
            text->append(buf, std::size_t(n));
        }
        if (text && text->size() > limit) text.reset();
    }
    ::close(fd);
    return text;
}

} // namespace sweeply
