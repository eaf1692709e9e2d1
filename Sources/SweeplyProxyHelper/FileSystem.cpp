#include "FileSystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace sweeply::helperfs {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool makeDirectories(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto parent = parentOf(path);
    if (parent != path && !makeDirectories(parent, mode)) return false;
    if (::mkdir(path.c_str(), mode) == 0) return true;
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Fd openOwnedDirectory(const std::string& path, uid_t owner, bool closedToOthers) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return {};
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != owner) return {};
    if (closedToOthers && (st.st_mode & (S_IWGRP | S_IWOTH))) return {};
    return dir;
}

std::optional<std::vector<std::uint8_t>> readAt(int dir, const std::string& name, std::optional<uid_t> owner,
                                                std::size_t limit, std::string* refused) {
    auto refuse = [&](std::string why) -> std::optional<std::vector<std::uint8_t>> {
        if (refused) *refused = std::move(why);
        return std::nullopt;
    };
    Fd f(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!f) return errno == ELOOP ? refuse("are a symbolic link") : std::nullopt;
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return refuse("are not a regular file");
    if (owner && st.st_uid != *owner) return std::nullopt;
    const auto tooLarge = [&] { return refuse("are larger than " + std::to_string(limit) + " bytes"); };
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return tooLarge();
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        auto n = ::read(f.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > limit - out.size()) return tooLarge(); // grew while read
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

bool writeAtomicallyAt(int dir, const std::string& name, const void* bytes, std::size_t size, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    Fd f;
    for (int attempt = 0; attempt < 100 && !f; ++attempt) {
        temp = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        f = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!f && errno != EEXIST) return false;
    }
    if (!f) return false;
    auto fail = [&] {
        ::unlinkat(dir, temp.c_str(), 0);
        return false;
    };
    const auto* p = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        auto n = ::write(f.get(), p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail();
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(f.get(), mode) != 0 || ::fsync(f.get()) != 0) return fail();
    f = Fd();
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail();
    ::fsync(dir);
    return true;
}

std::optional<std::string> readProcFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    return text;
}

} // namespace sweeply::helperfs
