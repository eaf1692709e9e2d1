#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FileRemoval.hpp"

namespace sweeply::FileRemoval {
namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::optional<std::string> realPath(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

struct Parent {
    Fd dir;
    std::string name;
    int error = 0;
};

// Opens the folder holding path by walking down from root's real folder, one component at a time.
Parent openParent(const std::string& path, const std::string& root) {
    Parent out;
    if (path.find('\0') != std::string::npos || root.find('\0') != std::string::npos) {
        out.error = EINVAL;
        return out;
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        out.error = EINVAL;
        return out;
    }
    out.name = path.substr(slash + 1);
    if (out.name.empty() || out.name == "." || out.name == "..") {
        out.error = EINVAL;
        return out;
    }
    const auto base = realPath(root);
    const auto parent = realPath(slash == 0 ? "/" : path.substr(0, slash));
    if (!base || !parent) {
        out.error = errno ? errno : ENOENT;
        return out;
    }
    if (*base == "/" || (*parent != *base && parent->rfind(*base + "/", 0) != 0)) {
        out.error = EXDEV; // not below the root
        return out;
    }
    Fd fd(::open(base->c_str(), dirFlags));
    if (!fd.ok()) {
        out.error = errno;
        return out;
    }
    std::size_t at = base->size();
    while (at < parent->size()) {
        const auto next = parent->find('/', at + 1);
        const auto piece =
            parent->substr(at + 1, (next == std::string::npos ? parent->size() : next) - at - 1);
        at = next == std::string::npos ? parent->size() : next;
        if (piece.empty()) continue;
        Fd child(::openat(fd.get(), piece.c_str(), dirFlags));
        if (!child.ok()) {
            out.error = errno; // ELOOP or ENOTDIR when a link took a folder's place
            return out;
        }
        fd = std::move(child);
    }
    out.dir = std::move(fd);
    return out;
}

// Empties and removes the folder `name` inside dir, never leaving dir's tree.
int removeTree(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), dirFlags));
    if (!fd.ok()) {
        // Swapped for a file or a link meanwhile: remove that entry itself.
        if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
        return errno;
    }
    const int listFd = ::dup(fd.get());
    if (listFd < 0) return errno;
    DIR* d = ::fdopendir(listFd);
    if (!d) {
        const int e = errno;
        ::close(listFd);
        return e;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (auto* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(n, isDir);
    }
    ::closedir(d);
    int first = 0;
    for (const auto& [n, isDir] : entries) {
        const int r = isDir ? removeTree(fd.get(), n) : (::unlinkat(fd.get(), n.c_str(), 0) == 0 ? 0 : errno);
        if (r && r != ENOENT && !first) first = r;
    }
    if (first) return first;
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

std::string percentEncoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int makeDirs(const std::string& path) {
    std::size_t at = 1;
    while (true) {
        const auto next = path.find('/', at);
        const auto part = path.substr(0, next);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (next == std::string::npos) return 0;
        at = next + 1;
    }
}

} // namespace

std::string trashDir(const std::string& home) {
    return home + "/.local/share/Trash";
}

int remove(const std::string& path, const std::string& root) {
    auto parent = openParent(path, root);
    if (parent.error) return parent.error;
    struct stat st {};
    if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return removeTree(parent.dir.get(), parent.name);
    return ::unlinkat(parent.dir.get(), parent.name.c_str(), 0) == 0 ? 0 : errno;
}

int trash(const std::string& path, const std::string& root, const std::string& trashDir, Date now) {
    auto parent = openParent(path, root);
    if (parent.error) return parent.error;
    struct stat st {};
    if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (int e = makeDirs(trashDir + "/files")) return e;
    if (int e = makeDirs(trashDir + "/info")) return e;
    Fd files(::open((trashDir + "/files").c_str(), dirFlags));
    Fd info(::open((trashDir + "/info").c_str(), dirFlags));
    if (!files.ok() || !info.ok()) return errno;

    const auto t =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
    std::tm local{};
    ::localtime_r(&t, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string body =
        "[Trash Info]\nPath=" + percentEncoded(path) + "\nDeletionDate=" + std::string(when) + "\n";

    // The info file is created exclusively first: it reserves the name against other trashers.
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? parent.name : parent.name + "." + std::to_string(n);
        const std::string infoName = name + ".trashinfo";
        struct stat taken {};
        if (::fstatat(files.get(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
        Fd out(::openat(info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
        if (!out.ok()) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::write(out.get(), body.data(), body.size()) != ssize_t(body.size())) {
            ::unlinkat(info.get(), infoName.c_str(), 0);
            return EIO;
        }
        if (::renameat2(parent.dir.get(), parent.name.c_str(), files.get(), name.c_str(), RENAME_NOREPLACE) !=
            0) {
            const int e = errno;
            ::unlinkat(info.get(), infoName.c_str(), 0);
            if (e == EEXIST) continue;
            return e;
        }
        return 0;
    }
    return EEXIST;
}

} // namespace sweeply::FileRemoval
