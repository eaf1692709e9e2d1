#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/magic.h>
#include <mutex>
#include <netinet/in.h>
#include <span>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "Base/Json.hpp"
#include "ProcessTable.hpp"
#include "linux/FileText.hpp"
#include "linux/ProcFs.hpp"
#include "linux/SockDiag.hpp"

namespace sweeply {

SocketSummary summarizeSockets(const std::vector<std::uint64_t>& inodes, const TcpTable& table) {
    SocketSummary out;
    for (const auto inode : inodes) {
        auto it = table.find(inode);
        if (it == table.end()) continue; // UDP, Unix and other sockets
        const auto& s = it->second;
        if (s.state == TcpState::established) ++out.established;
        if (s.state != TcpState::listening) continue;
        out.listen.push_back(s.port);
        if (!s.loopback) out.exposed.push_back(s.port);
    }
    for (auto* v : {&out.listen, &out.exposed}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    return out;
}

SocketSummary summarizeSockets(const std::vector<std::string>& descriptors, const TcpTable& table) {
    std::vector<std::uint64_t> inodes;
    for (const auto& d : descriptors)
        if (auto inode = procfs::socketInode(d)) inodes.push_back(*inode);
    return summarizeSockets(inodes, table);
}

std::int64_t closedConnections(const std::vector<std::uint16_t>& ports,
                               const std::vector<ClosedTcp>& closed) {
    const auto has = [&](std::uint16_t port) {
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    };
    return std::count_if(closed.begin(), closed.end(), [&](const ClosedTcp& c) {
        return has(c.port) || (c.peerLoopback && has(c.peerPort));
    });
}

TcpTable ProcessTable::tcpSocketsAndClosed(std::vector<ClosedTcp>&) const {
    return tcpSockets();
}

TcpTable ProcessTable::listeningTcpSockets() const {
    auto table = tcpSockets();
    std::erase_if(table, [](const auto& entry) { return entry.second.state != TcpState::listening; });
    return table;
}

std::optional<ProcRead> ProcessTable::read(std::int32_t pid, std::uint32_t owner, bool sockets, ProcFacts*) const {
    auto s = stat(pid);
    if (!s) return std::nullopt;
    ProcRead r{.stat = std::move(*s), .cgroup = controlGroup(pid)};
    if (r.stat.uid != owner) return r;
    r.executable = executable(pid);
    r.cwd = workingDirectory(pid);
    if (sockets)
        for (const auto& d : descriptors(pid))
            if (auto inode = procfs::socketInode(d)) r.socketInodes.push_back(*inode);
    return r;
}

namespace {

// A descriptor that closes itself.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// An open file read from its start to its end: into `buf` when it fits, else into `out` (cleared first).
// Absent when unreadable; else the text, which lives in one of the two.
std::optional<std::string_view> readWhole(int fd, std::span<char> buf, std::string& out) {
    out.clear();
    for (off_t at = 0;;) {
        const auto n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // A read that leaves room found the end: procfs hands over a small file in one read, so the
        // read that would return nothing is spared.
        if (out.empty() && std::size_t(n) < buf.size()) return std::string_view(buf.data(), std::size_t(n));
        out.append(buf.data(), std::size_t(n));
        if (std::size_t(n) < buf.size()) return std::string_view(out);
        at += n;
    }
}

// A small file below an open folder, read whole into `out`; false when unreadable.
bool readAt(int dir, const char* name, std::string& out) {
    const Fd f(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!f) return false;
    char buf[4096];
    const auto text = readWhole(f.fd, buf, out);
    if (text && text->data() == buf) out.assign(*text);
    return text.has_value();
}

// The names of one process's files below the table's root: "<pid>" and "<pid>/<file>". Each name lasts
// until the next is asked for.
class PidPath {
  public:
    explicit PidPath(std::int32_t pid)
        : length_(std::size_t(std::to_chars(path_, path_ + 11, pid).ptr - path_)) {}
    const char* folder() {
        path_[length_] = '\0';
        return path_;
    }
    const char* operator()(std::string_view file) {
        path_[length_] = '/';
        const auto n = file.copy(path_ + length_ + 1, sizeof path_ - length_ - 2);
        path_[length_ + 1 + n] = '\0';
        return path_;
    }

  private:
    char path_[32];
    std::size_t length_;
};

std::optional<std::string> linkAt(int dir, const char* name) {
    char buf[4096];
    const auto n = ::readlinkat(dir, name, buf, sizeof buf);
    // A target that fills the buffer may be cut short: treat it as unreadable.
    if (n <= 0 || std::size_t(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, std::size_t(n));
}

constexpr int established = 1, closedState = 7, listening = 10; // the kernel's TCP state numbers

// This network's TCP sockets in `states` (a bit per state number) through the kernel's socket
// diagnostics: no text to format and parse. Absent when the kernel cannot be asked. The remembered closed
// connections go to `closed` when given.
std::optional<TcpTable> diagnosedTcp(std::uint32_t states, std::vector<ClosedTcp>* closed = nullptr) {
    TcpTable table;
    const auto add = [&](const inet_diag_msg& d, const rtattr*, int) {
        if (d.idiag_inode == 0) { // connections no process holds any more, or not yet
            if (closed && d.idiag_state != listening && d.idiag_state != closedState)
                closed->push_back(ClosedTcp{
                    .port = ntohs(d.id.idiag_sport),
                    .peerPort = ntohs(d.id.idiag_dport),
                    .peerLoopback = procfs::loopbackBytes(
                        reinterpret_cast<const unsigned char*>(d.id.idiag_dst), d.idiag_family == AF_INET6)});
            return;
        }
        table[d.idiag_inode] = TcpSocket{
            .state = d.idiag_state == established ? TcpState::established
                     : d.idiag_state == listening ? TcpState::listening
                                                  : TcpState::other,
            .port = ntohs(d.id.idiag_sport),
            .loopback = procfs::loopbackBytes(reinterpret_cast<const unsigned char*>(d.id.idiag_src),
                                              d.idiag_family == AF_INET6),
            .uid = d.idiag_uid};
    };
    for (const int family : {AF_INET, AF_INET6})
        if (!sockdiag::dumpInet(family, IPPROTO_TCP, states, 0, add)) return std::nullopt;
    return table;
}

std::optional<std::int32_t> pidName(const char* s) {
    std::int64_t v = 0;
    if (!*s) return std::nullopt;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return std::nullopt;
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX) return std::nullopt;
    }
    return std::int32_t(v);
}

class LinuxProcessTable final : public ProcessTable {
  public:
    LinuxProcessTable(std::string procRoot, std::string devRoot)
        : proc_(std::move(procRoot)), dev_(std::move(devRoot)), ticksPerSecond_(::sysconf(_SC_CLK_TCK)),
          pageSize_(::sysconf(_SC_PAGESIZE)) {
        if (ticksPerSecond_ <= 0) ticksPerSecond_ = 100;
        if (pageSize_ <= 0) pageSize_ = 4096;
        struct ::statfs fs {};
        realProc_ = ::statfs(proc_.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
        procFd_ = ::open(proc_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~LinuxProcessTable() override {
        if (procFd_ >= 0) ::close(procFd_);
    }
    LinuxProcessTable(const LinuxProcessTable&) = delete;
    LinuxProcessTable& operator=(const LinuxProcessTable&) = delete;

    std::vector<std::int32_t> pids() const override {
        std::vector<std::int32_t> out;
        DIR* d = ::opendir(proc_.c_str());
        if (!d) return out;
        while (auto* e = ::readdir(d))
            if (auto pid = pidName(e->d_name); pid && *pid > 0) out.push_back(*pid);
        ::closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::optional<ProcStat> stat(std::int32_t pid) const override {
        PidPath at(pid);
        const Fd file(::openat(procFd_, at("stat"), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!file) return std::nullopt;
        auto raw = rawStat(file.fd, at);
        if (!raw) return std::nullopt;
        auto name = completedName(at, raw->fields.name);
        if (!alive(file.fd)) return std::nullopt;
        return finished(*raw, std::move(name));
    }

    // A process's files are found by path below the table's root, and its stat file is opened first and
    // read after the other files: that descriptor stays with the process it was opened for and reads only
    // while that process runs, so a pid cannot have been reused in between, and a reused pid cannot mix
    // two processes' files into one record. Files read after the stat file are checked the same way.
    std::optional<ProcRead> read(std::int32_t pid, std::uint32_t owner, bool sockets,
                                 ProcFacts* kept) const override {
        PidPath at(pid);
        const Fd file(::openat(procFd_, at("stat"), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!file) return std::nullopt;
        const auto folder = folderAt(at);
        if (!folder) return std::nullopt;
        // The working folder (and descriptors) of the user's processes are read every time.
        const bool own = folder->uid == owner;
        ProcRead r;
        if (own) {
            r.cwd = linkAt(procFd_, at("cwd"));
            if (sockets) r.socketInodes = socketsAt(at);
        }
        auto fields = statOf(file.fd);
        if (!fields) return std::nullopt;
        const RawStat raw{std::move(*fields), *folder};
        const auto started = startedAt(raw.fields.startTicks);
        const bool same =
            kept && kept->started == started && kept->uid == raw.folder.uid && kept->comm == raw.fields.name;
        if (kept) kept->folder = raw.folder;
        if (same && kept->settled) {
            r.stat = finished(raw, kept->name);
            r.cgroup = kept->cgroup;
            if (own) r.executable = kept->executable;
            return r;
        }
        auto comm = raw.fields.name;
        const auto name = completedName(at, comm);
        r.stat = finished(raw, name);
        if (std::string t; readAt(procFd_, at("cgroup"), t)) r.cgroup = procfs::parseCgroup(t);
        if (own) r.executable = linkAt(procFd_, at("exe")).value_or("");
        if (!alive(file.fd)) return std::nullopt;
        if (kept) {
            const bool agree = same && kept->name == name && kept->executable == r.executable && kept->cgroup == r.cgroup;
            *kept = ProcFacts{.started = started,
                              .uid = raw.folder.uid,
                              .comm = std::move(comm),
                              .name = name,
                              .executable = r.executable,
                              .cgroup = r.cgroup,
                              .settled = agree,
                              .folder = raw.folder};
        }
        return r;
    }

    struct RawStat {
        procfs::StatFields fields;
        ProcFolder folder; // its uid is the process's
    };

    // The folder, then the open stat file's fields: both of the process the file was opened for.
    std::optional<RawStat> rawStat(int file, PidPath& at) const {
        const auto folder = folderAt(at);
        if (!folder) return std::nullopt;
        auto fields = statOf(file);
        if (!fields) return std::nullopt;
        return RawStat{std::move(*fields), *folder};
    }

    // Read every sample for every process: the text stays on the stack unless it is unusually long.
    static std::optional<procfs::StatFields> statOf(int file) {
        char buf[1024];
        std::string text;
        const auto read = readWhole(file, buf, text);
        return read ? procfs::parseStat(*read) : std::nullopt;
    }

    // Whether the process an open file of it was opened for still runs: procfs reads it only then.
    static bool alive(int file) {
        char c = 0;
        return ::pread(file, &c, 1, 0) == 1;
    }

    std::optional<ProcFolder> folder(std::int32_t pid) const override {
        // Examined by name, not opened: for most processes the only call a sample makes.
        PidPath at(pid);
        return folderAt(at);
    }

    std::optional<ProcFolder> folderAt(PidPath& at) const {
        struct ::stat st {};
        if (::fstatat(procFd_, at.folder(), &st, 0) != 0) return std::nullopt;
        return folderOf(st, [&] {
            std::string text;
            return readAt(procFd_, at("status"), text) ? std::optional(std::move(text)) : std::nullopt;
        });
    }

    // A name cut by the kernel is completed from the executable (own processes) or the command line.
    std::string completedName(PidPath& at, const std::string& comm) const {
        if (comm.size() != 15) return comm;
        std::string cmdline;
        readAt(procFd_, at("cmdline"), cmdline);
        return procfs::fullName(comm, linkAt(procFd_, at("exe")).value_or(""), cmdline);
    }

    std::optional<Date> startedAt(std::uint64_t startTicks) const {
        const auto boot = bootSeconds();
        if (!boot) return std::nullopt;
        // Whole ticks to the microsecond: integer arithmetic keeps it exact.
        const auto micros = std::int64_t(startTicks / std::uint64_t(ticksPerSecond_)) * 1'000'000 +
                            std::int64_t(startTicks % std::uint64_t(ticksPerSecond_)) * 1'000'000 / ticksPerSecond_;
        return Date(std::chrono::seconds(*boot) + std::chrono::microseconds(micros));
    }

    ProcStat finished(const RawStat& raw, const std::string& name) const {
        const auto& f = raw.fields;
        return ProcStat{.ppid = f.ppid,
                   .uid = raw.folder.uid,
                   .name = validUtf8(name),
                   .tty = procfs::ttyName(f.ttyNr),
                   .session = f.session,
                   .cpu = double(f.utime + f.stime) / double(ticksPerSecond_),
                   .childCpu = double(f.cutime + f.cstime) / double(ticksPerSecond_),
                   .rss = f.rssPages > 0 ? std::uint64_t(f.rssPages) * std::uint64_t(pageSize_) : 0,
                   .started = startedAt(f.startTicks)};
    }

    std::string executable(std::int32_t pid) const override {
        return procfs::executablePath(procfs::readLink(proc_ + "/" + std::to_string(pid) + "/exe").value_or(""));
    }

    std::optional<std::string> workingDirectory(std::int32_t pid) const override {
        return procfs::readLink(proc_ + "/" + std::to_string(pid) + "/cwd");
    }

    // Every descriptor's target. A disk scan asks this of every process: each target is read through the fd
    // folder's own descriptor, not looked up again from the root.
    std::vector<std::string> descriptors(std::int32_t pid) const override {
        std::vector<std::string> out;
        PidPath at(pid);
        eachDescriptor(at, [&](int fdDir, const char* name) {
            if (auto link = linkAt(fdDir, name)) out.push_back(std::move(*link));
        });
        return out;
    }

    // Socket inodes of the open descriptors.
    std::vector<std::uint64_t> socketsAt(PidPath& at) const {
        std::vector<std::uint64_t> out;
        eachDescriptor(at, [&](int fdDir, const char* name) {
            char buf[64]; // "socket:[N]" fits; longer targets are files, not sockets
            const auto n = ::readlinkat(fdDir, name, buf, sizeof buf);
            if (n <= 0 || std::size_t(n) >= sizeof buf) return;
            if (auto inode = procfs::socketInode(std::string_view(buf, std::size_t(n)))) out.push_back(*inode);
        });
        return out;
    }

    // Calls `each(fdDir, name)` for every open descriptor of the process, fdDir being its fd folder.
    template <class Each> void eachDescriptor(PidPath& at, Each&& each) const {
        const int fdDir = ::openat(procFd_, at("fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0) return;
        DIR* d = ::fdopendir(fdDir);
        if (!d) {
            ::close(fdDir);
            return;
        }
        while (auto* e = ::readdir(d))
            if (pidName(e->d_name)) each(fdDir, e->d_name);
        ::closedir(d);
    }

    std::vector<std::string> arguments(std::int32_t pid) const override {
        const auto text = procfs::readText(proc_ + "/" + std::to_string(pid) + "/cmdline");
        return text ? procfs::splitArguments(*text) : std::vector<std::string>{};
    }

    std::optional<std::string> environmentVariable(std::int32_t pid, std::string_view name) const override {
        const auto text = procfs::readText(proc_ + "/" + std::to_string(pid) + "/environ");
        if (!text || name.empty()) return std::nullopt;
        std::string_view rest(*text);
        while (!rest.empty()) {
            const auto end = rest.find('\0');
            const auto entry = rest.substr(0, end);
            // The first of repeated names is the one the program's getenv sees.
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
                return std::string(entry.substr(name.size() + 1));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> proportionalSize(std::int32_t pid) const override {
        const auto text = procfs::readText(proc_ + "/" + std::to_string(pid) + "/smaps_rollup");
        return text ? procfs::parsePss(*text) : std::nullopt;
    }

    std::optional<std::string> controlGroup(std::int32_t pid) const override {
        const auto text = procfs::readText(proc_ + "/" + std::to_string(pid) + "/cgroup");
        return text ? procfs::parseCgroup(*text) : std::nullopt;
    }

    TcpTable tcpSockets() const override { return readTcp(nullptr); }

    TcpTable tcpSocketsAndClosed(std::vector<ClosedTcp>& closed) const override { return readTcp(&closed); }

    TcpTable listeningTcpSockets() const override {
        // Asked for listeners alone, the kernel walks only its table of listeners, not every connection.
        if (realProc_)
            if (auto table = diagnosedTcp(1u << listening)) return std::move(*table);
        return ProcessTable::listeningTcpSockets();
    }

    std::optional<std::int64_t> terminalLastUsed(const std::string& tty) const override {
        // A name is one device below /dev: refuse anything that could walk elsewhere.
        if (tty.empty() || tty.find("..") != std::string::npos || tty.front() == '/') return std::nullopt;
        struct ::stat st {};
        if (::stat((dev_ + "/" + tty).c_str(), &st) != 0) return std::nullopt;
        return std::int64_t(st.st_atim.tv_sec);
    }

  private:
    // The sockets of this process's network, as net/tcp under a live /proc shows them.
    TcpTable readTcp(std::vector<ClosedTcp>* closed) const {
        if (realProc_) {
            const auto before = closed ? closed->size() : 0;
            if (auto table = diagnosedTcp(~0u, closed)) return std::move(*table);
            if (closed) closed->resize(before); // what a dump that failed half way found is read again below
        }
        TcpTable table;
        if (auto t = procfs::readText(proc_ + "/net/tcp")) procfs::parseTcp(*t, false, table, closed);
        if (auto t = procfs::readText(proc_ + "/net/tcp6")) procfs::parseTcp(*t, true, table, closed);
        return table;
    }

    // The folder as examined, with the effective uid. On procfs a process's own folder always belongs to
    // that uid (ps relies on it too), so the status file is read only for a tree that is not procfs.
    template <class Status> std::optional<ProcFolder> folderOf(const struct ::stat& st, Status&& status) const {
        ProcFolder f{.uid = std::uint32_t(st.st_uid),
                     .inode = std::uint64_t(st.st_ino),
                     .changed = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
        if (realProc_) return f;
        const auto text = status();
        const auto uid = text ? procfs::parseEffectiveUid(*text) : std::nullopt;
        if (!uid) return std::nullopt;
        f.uid = *uid;
        return f;
    }

    // The boot time is fixed for the life of the machine: read it once.
    std::optional<std::int64_t> bootSeconds() const {
        std::call_once(bootOnce_, [&] {
            if (auto t = procfs::readText(proc_ + "/stat")) boot_ = procfs::parseBootTime(*t);
        });
        return boot_;
    }

    std::string proc_, dev_;
    long ticksPerSecond_, pageSize_;
    bool realProc_ = false;
    int procFd_ = -1; // the table's root, for lookups below it
    mutable std::once_flag bootOnce_;
    mutable std::optional<std::int64_t> boot_;
};

} // namespace

std::unique_ptr<ProcessTable> makeLinuxProcessTable(std::string procRoot, std::string devRoot) {
    return std::make_unique<LinuxProcessTable>(std::move(procRoot), std::move(devRoot));
}

} // namespace sweeply
