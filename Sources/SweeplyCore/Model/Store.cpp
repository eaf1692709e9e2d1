#include "Model/Store.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sweeply {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void raise(const char* what, const fs::path& path, int err = errno) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            raise("cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Absent with errno set when the file cannot be opened; throws when a read fails part-way.
std::optional<std::string> readFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Fd guard(fd);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise("cannot read", path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// A reader sees the whole old file or the whole new one: temporary file beside it, fsync, rename.
// The logs hold URLs, titles and paths, so the file is 0600 whatever the umask.
void writeAtomic(const fs::path& target, std::string_view bytes) {
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) raise("cannot create a temporary file", target);
    try {
        Fd guard(fd);
        if (::fchmod(fd, 0600) != 0) raise("cannot set permissions", temp);
        writeAll(fd, bytes, temp);
        if (::fsync(fd) != 0) raise("cannot flush", temp);
        guard.fd = -1;
        if (::close(fd) != 0) raise("cannot close", temp);
        if (::rename(temp.c_str(), target.c_str()) != 0) raise("cannot replace", target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable; a failure here leaves a correct file, so it is not raised.
    const int dirFd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

fs::path homeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

} // namespace

fs::path Store::dataDir(const std::map<std::string, std::string>& environment) {
    if (const auto it = environment.find("SWEEPLY_DATA"); it != environment.end() && !it->second.empty()) {
        fs::path p(it->second);
        std::error_code ec;
        if (p.is_relative()) {
            const auto cwd = fs::current_path(ec);
            if (!ec) p = cwd / p;
        }
        return p;
    }
    return homeDir() / "Library" / "Application Support" / "Sweeply";
}

fs::path Store::defaultDir() {
    std::map<std::string, std::string> env;
    if (const char* v = std::getenv("SWEEPLY_DATA")) env.emplace("SWEEPLY_DATA", v);
    return dataDir(env);
}

void Store::ensureDir() const {
    fs::path d = dir;
    if (!d.has_filename()) d = d.parent_path(); // "…/Sweeply/" names the same folder
    std::error_code ec;
    if (fs::is_directory(d, ec)) return;
    if (const auto parent = d.parent_path(); !parent.empty() && parent != d) fs::create_directories(parent);
    if (::mkdir(d.c_str(), 0700) != 0) {
        const int err = errno;
        if (err == EEXIST && fs::is_directory(d, ec)) return;
        raise("cannot create the data directory", d, err);
    }
    // mkdir's mode passes through the umask; the folder holds private data, so it is exactly 0700.
    if (::chmod(d.c_str(), 0700) != 0) raise("cannot set permissions", d);
}

std::optional<std::string> Store::readAll(const std::string& name) const {
    try {
        return readFile(dir / name);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> Store::readExisting(const std::string& name) const {
    const fs::path path = dir / name;
    auto bytes = readFile(path);
    if (!bytes) {
        if (errno == ENOENT) return std::nullopt;
        raise("cannot read", path);
    }
    return bytes;
}

void Store::saveText(std::string_view bytes, const std::string& name) const {
    ensureDir();
    writeAtomic(dir / name, bytes);
}

void Store::appendText(std::string_view block, const std::string& name) const {
    ensureDir();
    const fs::path path = dir / name;
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) raise("cannot open", path);
        writeAtomic(path, block);
        return;
    }
    Fd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) raise("cannot read", path);
    bool endLine = false;
    if (st.st_size > 0) {
        char last = 0;
        ssize_t n;
        do n = ::pread(fd, &last, 1, st.st_size - 1);
        while (n < 0 && errno == EINTR);
        endLine = n != 1 || last != '\n';
    }
    // One write, so the mended line end and the new lines land together.
    if (endLine) {
        std::string data;
        data.reserve(block.size() + 1);
        data += '\n';
        data += block;
        writeAll(fd, data, path);
    } else {
        writeAll(fd, block, path);
    }
}

void Store::forEachLine(std::string_view bytes, const std::function<void(std::string_view)>& f) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const auto line = bytes.substr(0, end);
        if (!line.empty()) f(line);
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
}

} // namespace sweeply
