#include "Model/Store.hpp"

#include "Model/OutsideRead.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <pwd.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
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

// Data files are opened without following a link (a planted one could point at /dev/zero) and
// without waiting on a pipe; only a regular file is data.
constexpr int dataOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The reason a file that opened is no data file; empty when it is one.
std::string notData(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot be read";
    return S_ISREG(st.st_mode) ? std::string() : "is not a regular file";
}

std::string largerThan(std::size_t limit) {
    if (limit >= 1 << 20) return "is larger than " + std::to_string(limit >> 20) + " MB";
    if (limit >= 1 << 10) return "is larger than " + std::to_string(limit >> 10) + " KB";
    return "is larger than " + std::to_string(limit) + " bytes";
}

// The one opening of a file for reading: a regular file of at most `limit` bytes, reached without a
// link unless `follow`. -1 when it is missing (`refused` empty) or refused (why in `refused`).
int openData(const fs::path& path, std::size_t limit, std::string& refused, bool follow = false) {
    refused.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | (follow ? dataOpenFlags & ~O_NOFOLLOW : dataOpenFlags));
    if (fd < 0) {
        if (errno != ENOENT)
            refused =
                errno == ELOOP && !follow ? "is a symbolic link" : std::generic_category().message(errno);
        return -1;
    }
    struct stat st {};
    refused = notData(fd);
    if (refused.empty() && ::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > limit)
        refused = largerThan(limit);
    if (refused.empty()) return fd;
    ::close(fd);
    return -1;
}

// Absent with `error` set when the file cannot be opened or is no data file, or larger than limit;
// throws when a read fails part-way.
std::optional<std::string> readFile(const fs::path& path, std::size_t limit, std::string& error,
                                    bool follow = false) {
    const int fd = openData(path, limit, error, follow);
    if (fd < 0) {
        if (error.empty()) error = std::generic_category().message(ENOENT);
        return std::nullopt;
    }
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
        if (static_cast<std::size_t>(n) > limit - out.size()) { // grew while read
            error = largerThan(limit);
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Temporary files are "." + the target's name + "." + six letters or digits (mkostemp's), and are
// locked by their writer from creation to rename: an unlocked one was left by a writer that died.
constexpr std::size_t tempSuffix = 7;

bool isTemporaryName(std::string_view name) {
    if (name.size() < tempSuffix + 2 || name[0] != '.' || name[name.size() - tempSuffix] != '.') return false;
    for (char c : name.substr(name.size() - tempSuffix + 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// An open, locked temporary file beside target; the lock is held until the descriptor is closed.
int createLockedTemporary(const fs::path& target, std::string& temp) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) raise("cannot create a temporary file", target);
        // A sweep may have taken the file for a leftover before the lock: then it is gone, or going.
        struct stat mine {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
            ::lstat(temp.c_str(), &named) == 0 && sameFile(mine, named))
            return fd;
        ::close(fd);
    }
    raise("cannot create a temporary file", target, EAGAIN);
}

// Removes the temporary files that writers killed mid-save left in d. Best effort, never raises.
void removeStaleTemporaries(const fs::path& d) {
    const int dirFd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    Fd dirGuard(dirFd);
    const int listFd = ::dup(dirFd);
    DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!listing) {
        if (listFd >= 0) ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing))
        if (isTemporaryName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(listing);
    for (const auto& name : names) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        Fd guard(fd);
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue; // a live writer holds it
        if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
            ::unlinkat(dirFd, name.c_str(), 0);
    }
}

// Once per folder and process: leftovers come from earlier runs, so one sweep when the folder is
// first opened is enough.
void sweepOnce(const fs::path& d) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    const std::lock_guard lock(mutex);
    if (swept.insert(d.lexically_normal().string()).second) removeStaleTemporaries(d);
}

// Missing folders above the data folder, each 0755 whatever the umask (as on a fresh system).
void makeParents(const fs::path& p) {
    std::error_code ec;
    if (p.empty() || fs::is_directory(p, ec)) return;
    if (const auto up = p.parent_path(); !up.empty() && up != p) makeParents(up);
    if (::mkdir(p.c_str(), 0755) != 0) {
        const int err = errno;
        if (err == EEXIST && fs::is_directory(p, ec)) return;
        raise("cannot create a folder", p, err);
    }
    if (::chmod(p.c_str(), 0755) != 0) raise("cannot set permissions", p);
}

using Put = std::function<void(std::string_view)>;

// A reader sees the whole old file or the whole new one: temporary file beside it, fsync, rename.
// The logs hold URLs, titles and paths, so the file is 0600 whatever the umask. `fill` hands the new
// bytes to its argument in pieces, so that a file rewritten line by line is never held whole.
void writeAtomicWith(const fs::path& target, const std::function<void(const Put&)>& fill) {
    std::string temp;
    const int fd = createLockedTemporary(target, temp);
    try {
        Fd guard(fd);
        if (::fchmod(fd, 0600) != 0) raise("cannot set permissions", temp);
        std::string buffer;
        constexpr std::size_t flushAt = 1 << 20;
        fill([&](std::string_view bytes) {
            buffer.append(bytes);
            if (buffer.size() < flushAt) return;
            writeAll(fd, buffer, temp);
            buffer.clear();
        });
        writeAll(fd, buffer, temp);
        if (::fsync(fd) != 0) raise("cannot flush", temp);
        // Renamed while still locked; the data is on disk, so closing afterwards cannot lose it.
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

void writeAtomic(const fs::path& target, std::string_view bytes) {
    writeAtomicWith(target, [&](const Put& put) { put(bytes); });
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

namespace {

fs::path homeFrom(const std::map<std::string, std::string>& environment) {
    if (const auto it = environment.find("HOME"); it != environment.end() && !it->second.empty()) return it->second;
    return homeDir();
}

// Copies a tree, keeping modes; links are copied as links, never followed. Anything else (sockets,
// pipes) is runtime state and is not data.
void copyTree(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) raise("cannot read", from);
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0) raise("cannot create", to);
        for (const auto& entry : fs::directory_iterator(from)) copyTree(entry.path(), to / entry.path().filename());
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) raise("cannot set permissions", to);
    } else if (S_ISREG(st.st_mode)) {
        fs::copy_file(from, to, fs::copy_options::none);
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) raise("cannot set permissions", to);
        const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) raise("cannot open", to);
        Fd guard(fd);
        if (::fsync(fd) != 0) raise("cannot flush", to);
    } else if (S_ISLNK(st.st_mode)) {
        fs::copy_symlink(from, to);
    }
}

// Moves one entry: a rename, else (another file system) a copy beside the target that is renamed into
// place and only then the original removed. Throws with the target untouched when the copy fails.
void moveEntry(const fs::path& from, const fs::path& to, const std::function<int(const char*, const char*)>& rename) {
    if (rename(from.c_str(), to.c_str()) == 0) return;
    if (errno != EXDEV) raise("cannot move", from);
    const fs::path temp = to.parent_path() / (".moving-" + to.filename().string());
    std::error_code ec;
    fs::remove_all(temp, ec); // left over from an interrupted move
    try {
        copyTree(from, temp);
    } catch (...) {
        fs::remove_all(temp, ec);
        throw;
    }
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        const int err = errno;
        fs::remove_all(temp, ec);
        raise("cannot move", to, err);
    }
    fs::remove_all(from);
}

// Whether everything at `from` is also at `to`, the same: a file with the same bytes, a link with the
// same target, a folder whose every entry is so (the new place may hold more). What a move across
// file systems left at the old place after its copy was renamed into place is exactly that.
bool alreadyAt(const fs::path& from, const fs::path& to) {
    struct stat a {}, b {};
    if (::lstat(from.c_str(), &a) != 0 || ::lstat(to.c_str(), &b) != 0) return false;
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) return false;
    if (S_ISLNK(a.st_mode)) return fs::read_symlink(from) == fs::read_symlink(to);
    if (S_ISDIR(a.st_mode)) {
        for (const auto& entry : fs::directory_iterator(from))
            if (!alreadyAt(entry.path(), to / entry.path().filename())) return false;
        return true;
    }
    if (!S_ISREG(a.st_mode) || a.st_size != b.st_size) return false;
    std::string ignored;
    const auto x = readFile(from, static_cast<std::size_t>(a.st_size), ignored);
    const auto y = readFile(to, static_cast<std::size_t>(b.st_size), ignored);
    return x && y && *x == *y;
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
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules ask.
    if (const auto it = environment.find("XDG_DATA_HOME"); it != environment.end() && !it->second.empty() &&
                                                          fs::path(it->second).is_absolute())
        return fs::path(it->second) / "Sweeply";
    return homeFrom(environment) / ".local" / "share" / "Sweeply";
}

fs::path Store::oldDataDir(const std::map<std::string, std::string>& environment) {
    return homeFrom(environment) / "Library" / "Application Support" / "Sweeply";
}

std::map<std::string, std::string> Store::environment() {
    std::map<std::string, std::string> env;
    for (const char* name : {"SWEEPLY_DATA", "XDG_DATA_HOME", "HOME"})
        if (const char* v = std::getenv(name)) env.emplace(name, v);
    return env;
}

fs::path Store::defaultDir() {
    return dataDir(environment());
}

std::optional<std::string> Store::moveOldDataDir(const std::map<std::string, std::string>& environment) {
    if (const auto it = environment.find("SWEEPLY_DATA"); it != environment.end() && !it->second.empty())
        return std::nullopt;
    const fs::path from = oldDataDir(environment);
    auto result = moveDataDir(from, dataDir(environment), [](const char* a, const char* b) { return ::rename(a, b); });
    // The folders above were made for Sweeply by the earlier builds; they go only when empty.
    if (!result) {
        ::rmdir(from.parent_path().c_str());
        ::rmdir(from.parent_path().parent_path().c_str());
    }
    return result;
}

std::optional<std::string> Store::moveDataDir(const fs::path& from, const fs::path& to,
                                               const std::function<int(const char*, const char*)>& rename) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt; // nothing there (or not ours)
    try {
        const Store target{to};
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(to, ec));
        if (!exists || (fs::is_directory(to, ec) && fs::is_empty(to, ec) && ::rmdir(to.c_str()) == 0)) {
            if (const auto parent = to.parent_path(); !parent.empty()) makeParents(parent);
            moveEntry(from, to, rename);
            // The folder holds private data, whatever mode the old place had.
            if (::chmod(to.c_str(), 0700) != 0) raise("cannot set permissions", to);
            return std::nullopt;
        }
        // Both places hold data: what the new place lacks moves in, one entry at a time.
        target.ensureDir();
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(from)) {
            const fs::path dest = to / entry.path().filename();
            if (fs::exists(fs::symlink_status(dest, ec))) {
                // An interrupted move's leftovers go; anything that differs stays.
                if (alreadyAt(entry.path(), dest))
                    fs::remove_all(entry.path());
                else
                    kept.push_back(entry.path().filename().string());
                continue;
            }
            moveEntry(entry.path(), dest, rename);
        }
        if (::chmod(to.c_str(), 0700) != 0) raise("cannot set permissions", to);
        if (!kept.empty()) {
            std::string names;
            for (const auto& n : kept) names += (names.empty() ? "" : ", ") + n;
            return "kept at " + from.string() + " (already at " + to.string() + "): " + names;
        }
        if (::rmdir(from.c_str()) != 0) raise("cannot remove", from);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string("cannot move ") + from.string() + " to " + to.string() + ": " + e.what();
    }
}

void Store::ensureDir() const {
    fs::path d = dir;
    if (!d.has_filename()) d = d.parent_path(); // "…/Sweeply/" names the same folder
    std::error_code ec;
    if (!fs::is_directory(d, ec)) {
        if (const auto parent = d.parent_path(); !parent.empty() && parent != d) makeParents(parent);
        if (::mkdir(d.c_str(), 0700) == 0) {
            // mkdir's mode passes through the umask; the folder holds private data, so exactly 0700.
            if (::chmod(d.c_str(), 0700) != 0) raise("cannot set permissions", d);
        } else {
            const int err = errno;
            if (err != EEXIST || !fs::is_directory(d, ec)) raise("cannot create the data directory", d, err);
        }
    }
    sweepOnce(d);
}

std::optional<std::string> Store::readAll(const std::string& name, std::string* error,
                                          std::size_t limit) const {
    return readChecked(dir / name, limit, error);
}

std::optional<std::string> Store::readChecked(const fs::path& path, std::size_t limit, std::string* error) {
    std::string why;
    try {
        auto bytes = readFile(path, limit, why);
        if (!bytes && error) *error = why;
        return bytes;
    } catch (const fs::filesystem_error& e) {
        if (error) *error = e.code().message();
        return std::nullopt;
    }
}

std::optional<std::string> readOutsideFile(const fs::path& path, std::size_t limit, std::string* error) {
    std::string why;
    try {
        auto bytes = readFile(path, limit, why, true);
        if (!bytes && error) *error = why;
        return bytes;
    } catch (const fs::filesystem_error& e) {
        if (error) *error = e.code().message();
        return std::nullopt;
    }
}

void Store::saveText(std::string_view bytes, const std::string& name) const {
    ensureDir();
    writeAtomic(dir / name, bytes);
}

void Store::appendText(std::string_view block, const std::string& name) const {
    ensureDir();
    const fs::path path = dir / name;
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | dataOpenFlags);
    if (fd < 0) {
        if (errno != ENOENT) raise("cannot open", path);
        writeAtomic(path, block);
        return;
    }
    Fd guard(fd);
    if (!notData(fd).empty()) raise("not a regular file", path, EINVAL);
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

namespace {

[[noreturn]] void refuseLongLine(const fs::path& path) {
    throw Store::RefusedFile("has a line longer than " + std::to_string(Store::maxLineSize >> 20) + " MB",
                             path);
}

// Calls f with each non-empty line of [from, to) and the offset where it starts; a last line without
// its end counts too. Throws when a read fails or a line is longer than Store::maxLineSize.
void scanLines(int fd, off_t from, off_t to, const fs::path& path,
               const std::function<bool(std::string_view, off_t)>& f) {
    std::string carry; // the start of a line that runs past the block
    off_t carryAt = from;
    std::vector<char> block(1 << 16);
    off_t at = from;
    while (at < to) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(to - at, static_cast<off_t>(block.size())));
        const ssize_t n = ::pread(fd, block.data(), want, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise("cannot read", path);
        }
        if (n == 0) break;
        std::string_view bytes(block.data(), static_cast<std::size_t>(n));
        off_t lineAt = at;
        at += n;
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            if (end == std::string_view::npos) {
                if (carry.empty()) carryAt = lineAt;
                if (bytes.size() > Store::maxLineSize - carry.size()) refuseLongLine(path);
                carry.append(bytes);
                break;
            }
            if (end > Store::maxLineSize - carry.size()) refuseLongLine(path);
            std::string_view line = bytes.substr(0, end);
            off_t start = lineAt;
            if (!carry.empty()) {
                carry.append(line);
                line = carry;
                start = carryAt;
            }
            if (!line.empty() && !f(line, start)) return;
            carry.clear();
            lineAt += static_cast<off_t>(end + 1);
            bytes.remove_prefix(end + 1);
        }
    }
    if (!carry.empty()) f(carry, carryAt);
}

} // namespace

void Store::streamLines(const std::string& name, const std::function<void(std::string_view)>& f) const {
    const fs::path path = dir / name;
    std::string refused;
    const int fd = openData(path, maxLogSize, refused);
    if (fd < 0) return;
    Fd guard(fd);
    try {
        scanLines(fd, 0, std::numeric_limits<off_t>::max(), path, [&](std::string_view line, off_t) {
            f(line);
            return true;
        });
    } catch (const fs::filesystem_error&) {
        // Reads never fail: what was read so far stands.
    }
}

namespace {

// The offset just past the last complete line `older` accepts; 0 when none does. Lines are found by
// their ends, so a long line costs one read of it, never a copy per block. The search ends early at
// the start of the `maxLines`-th line from the end, and before a line starting more than `maxBytes`
// before the end, so it reads a bounded part of any file.
off_t afterLastOlder(int fd, const fs::path& path, const std::function<bool(std::string_view)>& older,
                     std::size_t maxLines, std::size_t maxBytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) raise("cannot read", path);
    constexpr off_t blockSize = 1 << 16;
    const auto readAt = [&](char* into, off_t n, off_t at) {
        for (off_t got = 0; got < n;) {
            const ssize_t r = ::pread(fd, into + got, static_cast<std::size_t>(n - got), at + got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) raise("cannot read", path);
            got += r;
        }
    };
    std::string block(static_cast<std::size_t>(blockSize), '\0');
    off_t pos = st.st_size; // the block read last starts here
    // The end of the line being looked for: a line end's offset, or the file's end.
    off_t lineEnd = st.st_size;
    const off_t floor =
        static_cast<std::uintmax_t>(st.st_size) > maxBytes ? st.st_size - static_cast<off_t>(maxBytes) : 0;
    std::size_t newer = 0; // lines passed that `older` did not accept
    // Whether `older` accepts [start, lineEnd); from the block when it lies within it.
    const auto accepted = [&](off_t start, off_t blockEnd) {
        if (start >= lineEnd) return false;
        if (lineEnd - start > static_cast<off_t>(Store::maxLineSize)) refuseLongLine(path);
        if (lineEnd <= blockEnd)
            return older(
                std::string_view(block.data() + (start - pos), static_cast<std::size_t>(lineEnd - start)));
        std::string line(static_cast<std::size_t>(lineEnd - start), '\0');
        readAt(line.data(), lineEnd - start, start);
        return older(line);
    };
    while (pos > 0) {
        const off_t n = std::min(blockSize, pos);
        pos -= n;
        readAt(block.data(), n, pos);
        for (off_t i = n; i-- > 0;) {
            if (block[static_cast<std::size_t>(i)] != '\n') continue;
            const off_t start = pos + i + 1;
            if (start < floor || accepted(start, pos + n)) return std::min<off_t>(lineEnd + 1, st.st_size);
            if (start < lineEnd && ++newer >= maxLines) return start;
            lineEnd = pos + i;
        }
        if (lineEnd - pos > static_cast<off_t>(Store::maxLineSize)) refuseLongLine(path);
    }
    if (floor > 0 || accepted(0, 0)) return std::min<off_t>(lineEnd + 1, st.st_size);
    return 0;
}

} // namespace

void Store::streamLinesAfterLast(const std::string& name, const std::function<bool(std::string_view)>& older,
                                 const std::function<void(std::string_view)>& f, std::size_t maxLines,
                                 std::size_t maxBytes) const {
    const fs::path path = dir / name;
    std::string refused;
    const int fd = openData(path, maxLogSize, refused);
    if (fd < 0) return;
    Fd guard(fd);
    try {
        scanLines(fd, afterLastOlder(fd, path, older, maxLines, maxBytes), std::numeric_limits<off_t>::max(),
                  path, [&](std::string_view line, off_t) {
                      f(line);
                      return true;
                  });
    } catch (const fs::filesystem_error&) {
        // Reads never fail: what was read so far stands.
    }
}

void Store::rewriteDropping(const std::string& name,
                            const std::function<bool(std::string_view, std::string*)>& line) const {
    const fs::path path = dir / name;
    std::string refused;
    const int fd = openData(path, maxLogSize, refused);
    if (fd < 0) {
        if (refused.empty()) return;
        throw RefusedFile(refused, path);
    }
    Fd guard(fd);
    // Lines are only checked until one goes; then the file is read again and each kept line is written
    // in its new form as it is read, so a rewrite holds one line at a time, never the log.
    bool dropping = false;
    scanLines(fd, 0, std::numeric_limits<off_t>::max(), path, [&](std::string_view text, off_t) {
        dropping = !line(text, nullptr);
        return !dropping;
    });
    if (!dropping) return;
    ensureDir();
    writeAtomicWith(path, [&](const Put& put) {
        std::string out;
        scanLines(fd, 0, std::numeric_limits<off_t>::max(), path, [&](std::string_view text, off_t) {
            out.clear();
            if (line(text, &out)) put(out);
            return true;
        });
    });
}

} // namespace sweeply
