#include "Base/FileReplace.hpp"
#include "Base/RuntimeFolder.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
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

// Runs `lookup(buffer, size)` (a *_r call of NSS) with a buffer grown until the entry fits; its result.
template <typename Lookup> int withBuffer(std::vector<char>& buf, Lookup lookup) {
    int error = ERANGE;
    // A group may list many members.
    for (std::size_t size = 16384; error == ERANGE && size <= (std::size_t(1) << 24); size *= 4) {
        buf.resize(size);
        error = lookup(buf.data(), buf.size());
    }
    return error;
}

Account accountOf(const struct passwd& pw) {
    return {.name = pw.pw_name ? pw.pw_name : "", .uid = pw.pw_uid, .gid = pw.pw_gid};
}

std::optional<Account> systemUser(uid_t uid) {
    std::vector<char> buf;
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (withBuffer(buf, [&](char* b, std::size_t n) { return ::getpwuid_r(uid, &pw, b, n, &found); }) != 0 ||
        !found || !pw.pw_name)
        return std::nullopt;
    return accountOf(pw);
}

std::optional<GroupEntry> systemGroup(gid_t gid) {
    std::vector<char> buf;
    struct group gr {};
    struct group* found = nullptr;
    if (withBuffer(buf, [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &gr, b, n, &found); }) != 0 ||
        !found || !gr.gr_name)
        return std::nullopt;
    GroupEntry entry{.name = gr.gr_name, .gid = gr.gr_gid, .members = {}};
    for (char** m = gr.gr_mem; m && *m; ++m) entry.members.emplace_back(*m);
    return entry;
}

std::vector<Account> systemEveryone() {
    // The listing is one cursor for the whole process.
    static std::mutex listing;
    const std::lock_guard lock(listing);
    std::vector<Account> out;
    std::vector<char> buf;
    struct passwd pw {};
    struct passwd* found = nullptr;
    ::setpwent();
    while (withBuffer(buf, [&](char* b, std::size_t n) { return ::getpwent_r(&pw, b, n, &found); }) == 0 && found)
        out.push_back(accountOf(pw));
    ::endpwent();
    return out;
}

// Whether a folder on the way to where a link leads is out of other users' reach: the user's (or, above
// the last, root's), and writable by no one else but the user's private group. Above the last, a sticky
// folder all may write is fine too: there others cannot move the user's entries. The last one, where the
// app writes, is always closed to others.
bool trustedStep(const struct stat& st, bool last, const AccountDatabase& accounts) {
    const uid_t me = ::geteuid();
    if (!S_ISDIR(st.st_mode) || !(st.st_uid == me || (!last && st.st_uid == 0))) return false;
    if (!(st.st_mode & 022) || (!last && (st.st_mode & S_ISVTX))) return true;
    return !(st.st_mode & 002) && isPrivateGroup(st.st_gid, me, accounts);
}

// Whether the folder open at `fd` is reached from / only through trusted steps. Its path, as the kernel
// resolved it, is walked down again by descriptors without following links, and must end at the same
// folder.
bool onTrustedPath(int fd, const std::filesystem::path& opened, const AccountDatabase& accounts) {
    struct stat target {};
    if (::fstat(fd, &target) != 0) return false;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !path.is_absolute()) path = std::filesystem::canonical(opened, ec);
    if (ec || !path.is_absolute()) return false;
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return false;
    const auto parts = path.relative_path();
    auto part = parts.begin();
    bool trusted = true;
    struct stat st {};
    for (;;) {
        const bool last = part == parts.end();
        trusted = ::fstat(at, &st) == 0 && trustedStep(st, last, accounts);
        if (!trusted || last) break;
        const int next = ::openat(at, part->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
        if (at < 0) return false;
        ++part;
    }
    ::close(at);
    return trusted && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

} // namespace

const AccountDatabase& systemAccounts() {
    static const AccountDatabase system{systemUser, systemGroup, systemEveryone};
    return system;
}

bool isPrivateGroup(gid_t gid, uid_t uid, const AccountDatabase& accounts) {
    const auto user = accounts.user(uid);
    if (!user || user->name.empty() || user->gid != gid) return false;
    const auto group = accounts.group(gid);
    if (!group || group->name != user->name ||
        !std::all_of(group->members.begin(), group->members.end(), [&](const std::string& m) { return m == user->name; }))
        return false;
    // Accounts whose primary group it is are members without being listed. One of the same uid is the
    // user under another name.
    const auto everyone = accounts.everyone();
    return std::none_of(everyone.begin(), everyone.end(),
                        [&](const Account& a) { return a.gid == gid && a.uid != uid; });
}

int replaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    ReplacingFile file(target, mode);
    file.write(bytes);
    return file.commit();
}

int replaceFileAt(int dir, const std::string& name, std::string_view bytes, mode_t mode) {
    ReplacingFile file(dir, name, mode);
    file.write(bytes);
    return file.commit();
}

ReplacingFile::ReplacingFile(const std::filesystem::path& target, mode_t mode) {
    if (!target.has_filename()) {
        error_ = EISDIR;
        return;
    }
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) {
        error_ = errno;
        return;
    }
    name_ = target.filename().string();
    open(mode);
}

ReplacingFile::ReplacingFile(int dir, std::string name, mode_t mode) : name_(std::move(name)) {
    dir_ = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (dir_ < 0) {
        error_ = errno;
        return;
    }
    open(mode);
}

ReplacingFile::~ReplacingFile() {
    abandon();
    if (dir_ >= 0) ::close(dir_);
}

void ReplacingFile::open(mode_t mode) {
    if (name_.empty() || name_.find('/') != std::string::npos) {
        error_ = EINVAL;
        return;
    }
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temp_ = temporaryName(name_);
        fd_ = ::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) {
            error_ = errno;
            return;
        }
    }
    if (fd_ < 0) {
        error_ = EEXIST;
        return;
    }
    if (::fchmod(fd_, mode) != 0) error_ = errno;
}

bool ReplacingFile::write(std::string_view bytes) {
    while (!error_ && !bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            error_ = n < 0 ? errno : EIO;
        else
            bytes.remove_prefix(std::size_t(n));
    }
    return !error_;
}

int ReplacingFile::commit() {
    if (fd_ < 0) return error_ ? error_ : EBADF;
    if (!error_ && ::fsync(fd_) != 0) error_ = errno;
    if (::close(fd_) != 0 && !error_) error_ = errno;
    fd_ = -1;
    if (!error_ && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) error_ = errno;
    if (error_) {
        ::unlinkat(dir_, temp_.c_str(), 0);
        return error_;
    }
    temp_.clear();
    // Makes the rename durable; the file is already whole, so a failure here is not reported.
    ::fsync(dir_);
    return 0;
}

void ReplacingFile::abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(dir_, temp_.c_str(), 0);
    if (!error_) error_ = ECANCELED;
}

int openOwnFolder(const std::filesystem::path& path, mode_t mode, LinkAtFolder link, const AccountDatabase& accounts) {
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
                if (fd >= 0 && onTrustedPath(fd, folder, accounts)) {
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
