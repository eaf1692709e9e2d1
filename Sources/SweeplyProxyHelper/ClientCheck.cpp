#include "ClientCheck.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <fstream>
#include <sstream>
#include <vector>

#include "FileSystem.hpp"

namespace sweeply {

std::optional<PeerCred> peerCred(int socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCred{cred.pid, cred.uid, cred.gid};
}

namespace ClientCheck {
namespace {

bool ownedAndClosed(const struct stat& st, uid_t owner) {
    return S_ISREG(st.st_mode) && (st.st_uid == owner || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

void pushComponents(std::deque<std::string>& rest, const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
}

} // namespace

std::optional<std::string> trustedPath(const std::string& path, uid_t owner, std::string* why) {
    auto fail = [&](const std::string& reason) -> std::optional<std::string> {
        if (why) *why = reason;
        return std::nullopt;
    };
    auto folderProblem = [&](const std::string& at, const struct stat& st) -> std::optional<std::string> {
        if (!S_ISDIR(st.st_mode)) return at + " is not a folder";
        if (st.st_uid != 0 && st.st_uid != owner) return at + " is owned by another user";
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_uid == 0 && (st.st_mode & S_ISVTX)))
            return at + " is writable by group or others";
        return std::nullopt;
    };
    if (path.empty() || path.front() != '/') return fail(path + " is not an absolute path");
    struct stat st {};
    if (::lstat("/", &st) != 0) return fail("/ cannot be read");
    if (auto problem = folderProblem("/", st)) return fail(*problem);

    std::deque<std::string> rest;
    pushComponents(rest, path);
    std::string current; // the resolved, trusted prefix; empty for "/"
    int links = 0;
    while (!rest.empty()) {
        const auto part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            const auto slash = current.find_last_of('/');
            current.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const auto next = current + "/" + part;
        if (::lstat(next.c_str(), &st) != 0) return fail(next + " cannot be read");
        if (S_ISLNK(st.st_mode)) {
            // Whoever owns a link decides where it leads.
            if (st.st_uid != 0 && st.st_uid != owner) return fail(next + " is a link owned by another user");
            if (++links > 40) return fail(path + " goes through too many links");
            std::vector<char> target(PATH_MAX);
            const auto n = ::readlink(next.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return fail(next + " cannot be read");
            const std::string to(target.data(), static_cast<std::size_t>(n));
            if (to.front() == '/') current.clear();
            pushComponents(rest, to);
            continue;
        }
        const bool last = std::all_of(rest.begin(), rest.end(), [](const auto& p) { return p.empty() || p == "."; });
        if (!last)
            if (auto problem = folderProblem(next, st)) return fail(*problem);
        current = next;
    }
    return current.empty() ? std::string("/") : current;
}

std::optional<std::string> installedApp(const std::string& app, uid_t owner, std::string* why) {
    const auto path = trustedPath(app, owner, why);
    struct stat prog {};
    if (!path) return std::nullopt;
    if (::lstat(path->c_str(), &prog) != 0 || !ownedAndClosed(prog, owner)) {
        if (why) *why = *path + " is not a program file of this user's or root's that only they can change";
        return std::nullopt;
    }
    return path;
}

bool untracedStatus(std::string_view status) {
    std::istringstream in{std::string(status)};
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("TracerPid:", 0) == 0) {
            std::istringstream value(line.substr(10));
            long pid = -1;
            return (value >> pid) && pid == 0;
        }
    return false;
}

std::vector<FileMapping> executableFileMappings(std::string_view maps) {
    std::vector<FileMapping> out;
    std::istringstream in{std::string(maps)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string range, perms, offset, device, inode;
        if (!(row >> range >> perms >> offset >> device >> inode)) continue;
        if (perms.size() < 3 || perms[2] != 'x' || inode == "0") continue;
        std::string path;
        std::getline(row >> std::ws, path);
        // The kernel writes a newline in a name as "\012".
        for (std::size_t at; (at = path.find("\\012")) != std::string::npos;) path.replace(at, 4, "\n");
        FileMapping mapping{device + " " + inode, path};
        if (std::find(out.begin(), out.end(), mapping) == out.end()) out.push_back(std::move(mapping));
    }
    return out;
}

bool setsLoaderVariables(std::string_view environ) {
    std::size_t start = 0;
    while (start < environ.size()) {
        auto end = environ.find('\0', start);
        if (end == std::string_view::npos) end = environ.size();
        const auto entry = environ.substr(start, end - start);
        for (std::string_view name : {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="})
            if (entry.substr(0, name.size()) == name) return true;
        start = end + 1;
    }
    return false;
}

bool mapsOnlyTrustedFiles(pid_t pid, uid_t owner) {
    if (pid <= 0) return false;
    const auto maps = helperfs::readProcFile("/proc/" + std::to_string(pid) + "/maps");
    if (!maps || maps->empty()) return false;
    // /proc/<pid>/map_files would name the mapped files directly, but only to a privileged reader.
    // Instead each file is opened by the name it was mapped by and mapped here too: this process's
    // own maps then tell whether it is the same file, in the kernel's own terms (on btrfs or
    // overlayfs, stat's device differs from the one maps show).
    struct Mapped {
        void* at = MAP_FAILED;
        std::size_t size = 0;
        ~Mapped() {
            if (at != MAP_FAILED) ::munmap(at, size);
        }
    };
    const auto wanted = executableFileMappings(*maps);
    std::deque<Mapped> mine;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (const auto& mapping : wanted) {
        helperfs::Fd fd(::open(mapping.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !ownedAndClosed(st, owner) || st.st_size <= 0) return false;
        auto& m = mine.emplace_back();
        m.size = page;
        m.at = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (m.at == MAP_FAILED) return false;
    }
    const auto own = helperfs::readProcFile("/proc/self/maps");
    if (!own) return false;
    std::istringstream in(*own);
    std::string line;
    std::vector<std::pair<std::uintptr_t, std::string>> ownFiles; // start address -> "device inode"
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string range, perms, offset, device, inode;
        if (!(row >> range >> perms >> offset >> device >> inode)) continue;
        ownFiles.emplace_back(std::stoull(range.substr(0, range.find('-')), nullptr, 16), device + " " + inode);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto start = reinterpret_cast<std::uintptr_t>(mine[i].at);
        const auto same = std::find_if(ownFiles.begin(), ownFiles.end(), [&](const auto& f) {
            return f.first == start && f.second == wanted[i].file;
        });
        if (same == ownFiles.end()) return false;
    }
    return true;
}

bool hasHardenedRuntime(pid_t pid, uid_t owner) {
    if (pid <= 0) return false;
    const auto proc = "/proc/" + std::to_string(pid);
    const auto status = helperfs::readProcFile(proc + "/status");
    if (!status || !untracedStatus(*status)) return false;
    const auto environ = helperfs::readProcFile(proc + "/environ");
    if (!environ || setsLoaderVariables(*environ)) return false;
    return mapsOnlyTrustedFiles(pid, owner);
}

bool runsProgram(pid_t pid, const std::string& program) {
    if (pid <= 0) return false;
    // The link names the program's file even when it was replaced since; compare files, not paths.
    struct stat running {
    }, installed{};
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) return false;
    if (::stat(program.c_str(), &installed) != 0) return false;
    return running.st_dev == installed.st_dev && running.st_ino == installed.st_ino;
}

} // namespace ClientCheck
} // namespace sweeply
