#include "DisplaySockets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/FileText.hpp"
#include "linux/ProcFs.hpp"

namespace sweeply {
namespace {

constexpr unsigned long acceptsConnections = 0x10000; // __SO_ACCEPTCON: a listening socket

// Each socket line of a /proc/net/unix text: its flags (hex), inode and bound path (empty when unbound).
template <class Each> void forEachUnixSocket(std::string_view netUnix, Each each) {
    std::istringstream lines{std::string(netUnix)};
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, path;
        std::uint64_t inode = 0;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
        std::getline(fields >> std::ws, path);
        each(flags, inode, std::move(path));
    }
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool xDisplaySocket(std::string_view path) {
    if (startsWith(path, "@")) path.remove_prefix(1);
    constexpr std::string_view dir = "/tmp/.X11-unix/X";
    if (!startsWith(path, dir) || path.size() == dir.size()) return false;
    for (const char c : path.substr(dir.size()))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool waylandSocket(std::string_view path, const std::string& runtimeDir) {
    if (runtimeDir.empty()) return false;
    const std::string prefix = runtimeDir + "/wayland-";
    if (!startsWith(path, prefix) || path.size() == prefix.size()) return false;
    return path.find('/', prefix.size()) == std::string_view::npos && !path.ends_with(".lock");
}

// Process ids (from 1) or descriptor numbers (from 0, a server started with its socket as stdin).
std::vector<std::int32_t> numericEntries(const std::string& dir, std::int32_t from) {
    std::vector<std::int32_t> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        std::int32_t n = 0;
        const std::string_view name = e->d_name;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
        if (ec == std::errc() && end == name.data() + name.size() && n >= from) out.push_back(n);
    }
    ::closedir(d);
    return out;
}

} // namespace

std::set<std::uint64_t> displaySocketInodes(std::string_view netUnix, const std::string& runtimeDir) {
    std::set<std::uint64_t> out;
    forEachUnixSocket(netUnix, [&](const std::string& flags, std::uint64_t inode, std::string path) {
        unsigned long bits = 0;
        const auto [end, ec] = std::from_chars(flags.data(), flags.data() + flags.size(), bits, 16);
        if (ec != std::errc() || !(bits & acceptsConnections)) return;
        if (xDisplaySocket(path) || waylandSocket(path, runtimeDir)) out.insert(inode);
    });
    return out;
}

namespace {

// Whether one of the process's descriptors is one of `inodes`; false when they cannot be read.
bool holdsAny(const std::string& procRoot, std::int32_t pid, const std::set<std::uint64_t>& inodes) {
    // Each descriptor is read through the folder's own descriptor: no path lookup per link.
    const int fds = ::open((procRoot + "/" + std::to_string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) return false; // gone, or another user's
    DIR* d = ::fdopendir(fds);
    if (!d) {
        ::close(fds);
        return false;
    }
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char target[64]; // "socket:[N]" fits; longer targets are files, not sockets
        const auto n = ::readlinkat(fds, e->d_name, target, sizeof target);
        if (n <= 0 || std::size_t(n) >= sizeof target) continue;
        if (const auto inode = procfs::socketInode(std::string_view(target, std::size_t(n)));
            inode && inodes.contains(*inode)) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::set<std::uint64_t> listeningInodes(const std::string& procRoot, const std::string& runtimeDir) {
    const auto table = procfs::readText(procRoot + "/net/unix");
    return table ? displaySocketInodes(*table, runtimeDir) : std::set<std::uint64_t>{};
}

} // namespace

std::set<std::int32_t> displayListeners(const std::string& procRoot, const std::string& runtimeDir) {
    std::set<std::int32_t> out;
    const auto inodes = listeningInodes(procRoot, runtimeDir);
    if (inodes.empty()) return out;
    for (const auto pid : numericEntries(procRoot, 1))
        if (holdsAny(procRoot, pid, inodes)) out.insert(pid);
    return out;
}

DisplayListeners::DisplayListeners(std::string procRoot, std::string runtimeDir)
    : procRoot_(std::move(procRoot)), runtimeDir_(std::move(runtimeDir)) {}

std::set<std::int32_t> DisplayListeners::among(const std::vector<Proc>& procs) {
    auto inodes = listeningInodes(procRoot_, runtimeDir_);
    // A new display socket may be held by any process, one already known included. One that went away
    // changes only what its holders said: displays of other sessions and tests come and go, and reading
    // every descriptor again for each of them cost more than all the rest of a sample.
    const auto added = std::ranges::any_of(inodes, [this](std::uint64_t i) { return !inodes_.contains(i); });
    if (added)
        known_.clear();
    else if (inodes.size() != inodes_.size())
        std::erase_if(known_, [](const auto& entry) { return entry.second.listens; });
    inodes_ = std::move(inodes);
    std::set<std::int32_t> out;
    std::map<std::int32_t, Known> known;
    if (inodes_.empty()) {
        known_.clear();
        return out;
    }
    for (const auto& p : procs) {
        Known k{p.started, false};
        // Without a start time a pid may name another process by now: read again.
        if (const auto it = known_.find(p.pid); it != known_.end() && p.started && it->second.started == p.started)
            k = it->second;
        else
            k.listens = holdsAny(procRoot_, p.pid, inodes_);
        if (k.listens) out.insert(p.pid);
        known[p.pid] = k;
    }
    known_ = std::move(known);
    return out;
}

namespace {

// The socket paths an argument names: itself when absolute, or after a scheme ("local:/…").
std::optional<std::string_view> socketPathIn(std::string_view arg) {
    if (const auto colon = arg.find(':'); colon != std::string_view::npos && colon > 0 &&
                                          std::all_of(arg.begin(), arg.begin() + colon, [](char c) {
                                              return std::isalpha(static_cast<unsigned char>(c));
                                          }))
        arg.remove_prefix(colon + 1);
    if (arg.size() < 2 || arg.front() != '/') return std::nullopt;
    return arg;
}

// Every Unix socket of /proc/net/unix bound to a path, by path.
std::multimap<std::string, std::uint64_t, std::less<>> boundSockets(std::string_view netUnix) {
    std::multimap<std::string, std::uint64_t, std::less<>> out;
    forEachUnixSocket(netUnix, [&](const std::string&, std::uint64_t inode, std::string path) {
        if (!path.empty() && path.front() == '/') out.emplace(std::move(path), inode);
    });
    return out;
}

// The arguments of /proc/<pid>/cmdline; empty when it cannot be read.
std::vector<std::string> commandLine(const std::string& procRoot, std::int32_t pid) {
    const auto text = procfs::readText(procRoot + "/" + std::to_string(pid) + "/cmdline");
    return text ? procfs::splitArguments(*text) : std::vector<std::string>{};
}

} // namespace

SocketWorkers::SocketWorkers(std::string procRoot) : procRoot_(std::move(procRoot)) {}

std::map<std::int32_t, std::int32_t> SocketWorkers::among(const std::vector<Proc>& procs,
                                                          std::uint32_t user) {
    std::map<std::int32_t, Known> known;
    std::map<std::int32_t, std::vector<std::string>> unread; // new workers -> the socket paths they name
    for (const auto& p : procs) {
        if (p.uid != user || p.ppid > 1 || p.tty) continue;
        // Without a start time a pid may name another process by now: read again.
        if (const auto it = known_.find(p.pid);
            it != known_.end() && p.started && it->second.started == p.started) {
            known.emplace(p.pid, it->second);
            continue;
        }
        known[p.pid] = Known{p.started, std::nullopt};
        std::vector<std::string> paths;
        for (const auto& arg : commandLine(procRoot_, p.pid))
            if (const auto path = socketPathIn(arg)) paths.emplace_back(*path);
        if (!paths.empty()) unread.emplace(p.pid, std::move(paths));
    }
    if (!unread.empty()) {
        const auto table = procfs::readText(procRoot_ + "/net/unix");
        const auto bound = table ? boundSockets(*table) : decltype(boundSockets("")){};
        for (const auto& [worker, paths] : unread) {
            std::set<std::uint64_t> inodes;
            for (const auto& path : paths)
                for (auto [at, end] = bound.equal_range(path); at != end; ++at) inodes.insert(at->second);
            if (inodes.empty()) continue;
            for (const auto& p : procs)
                if (p.uid == user && p.pid != worker && holdsAny(procRoot_, p.pid, inodes)) {
                    known[worker].holder = p.pid;
                    break;
                }
        }
    }
    known_ = std::move(known);
    std::map<std::int32_t, std::int32_t> out;
    for (const auto& [pid, k] : known_)
        if (k.holder) out.emplace(pid, *k.holder);
    return out;
}

} // namespace sweeply
