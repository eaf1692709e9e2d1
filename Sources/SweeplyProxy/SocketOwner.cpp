#include "SocketOwner.hpp"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "Base/Json.hpp"

namespace sweeply::proxy {
namespace {

struct SocketId {
    unsigned long inode = 0;
    uid_t uid = 0;
};

// The client's own socket (source `peer`, destination `local`) as the kernel's socket diagnostics
// report it: one exact query, no table read.
// What the socket diagnostics said of a socket: `answered` is false only when they could not be asked
// (a kernel built without them), and the socket is absent when the kernel has none such with an owner.
struct DiagAnswer {
    bool answered = false;
    std::optional<SocketId> socket;
};

DiagAnswer clientSocket(const sockaddr_storage& peer, const sockaddr_storage& local) {
    if (peer.ss_family != local.ss_family || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return {};
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } msg{};
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.head.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = std::uint8_t(peer.ss_family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    auto& id = msg.req.id;
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (peer.ss_family == AF_INET) {
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        const auto& l = reinterpret_cast<const sockaddr_in&>(local);
        id.idiag_sport = p.sin_port;
        id.idiag_dport = l.sin_port;
        std::memcpy(id.idiag_src, &p.sin_addr, 4);
        std::memcpy(id.idiag_dst, &l.sin_addr, 4);
    } else {
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
        id.idiag_sport = p.sin6_port;
        id.idiag_dport = l.sin6_port;
        std::memcpy(id.idiag_src, &p.sin6_addr, 16);
        std::memcpy(id.idiag_dst, &l.sin6_addr, 16);
    }
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return {};
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    DiagAnswer out;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof msg) {
        alignas(nlmsghdr) char buf[8192];
        long n = ::recv(fd, buf, sizeof buf, 0);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, std::uint32_t(n)); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_ERROR) {
                // "No such socket" is an answer; any other error means the diagnostics could not tell.
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                out.answered = e->error == -ENOENT;
                break;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            out.answered = true;
            if (m->idiag_inode) out.socket = SocketId{m->idiag_inode, m->idiag_uid};
            break;
        }
    }
    ::close(fd);
    return out;
}

// An address and port as the kernel's TCP tables print them: the address's 32-bit words in this machine's
// order, then the port, in capital hex.
std::optional<std::string> tableAddress(const sockaddr_storage& a) {
    char text[48];
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a);
        std::uint32_t word = 0;
        std::memcpy(&word, &in.sin_addr, 4);
        std::snprintf(text, sizeof text, "%08X:%04X", word, unsigned(ntohs(in.sin_port)));
        return text;
    }
    if (a.ss_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6&>(a);
        std::uint32_t words[4];
        std::memcpy(words, &in.sin6_addr, 16);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                      unsigned(ntohs(in.sin6_port)));
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    return text;
}

// The inode of a descriptor's link text "socket:[N]"; 0 for anything else.
unsigned long socketInodeOf(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']')) return 0;
    unsigned long n = 0;
    for (char c : link.substr(prefix.size(), link.size() - prefix.size() - 1)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + unsigned(c - '0');
    }
    return n;
}

} // namespace

std::optional<std::pair<uid_t, unsigned long>>
socketInTable(std::string_view table, const sockaddr_storage& from, const sockaddr_storage& to) {
    const auto local = tableAddress(from), remote = tableAddress(to);
    if (!local || !remote) return std::nullopt;
    // "sl local remote st tx:rx tr:when retrnsmt uid timeout inode …", one socket a line after the heading.
    for (std::size_t at = table.find('\n'); at != std::string_view::npos && at < table.size();) {
        const auto end = std::min(table.find('\n', at + 1), table.size());
        std::vector<std::string_view> fields;
        for (std::size_t i = at + 1; i < end;) {
            while (i < end && table[i] == ' ') ++i;
            const auto j = std::min(table.find(' ', i), end);
            if (j > i) fields.emplace_back(table.substr(i, j - i));
            i = j;
        }
        at = end < table.size() ? end : std::string_view::npos;
        if (fields.size() < 10 || fields[1] != *local || fields[2] != *remote) continue;
        unsigned long uid = 0, inode = 0;
        const auto number = [](std::string_view text, unsigned long& out) {
            if (text.empty() || text.size() > 19) return false;
            out = 0;
            for (const char c : text) {
                if (c < '0' || c > '9') return false;
                out = out * 10 + unsigned(c - '0');
            }
            return true;
        };
        // A socket no process holds any more (time-wait) lists inode 0 and no real owner.
        if (!number(fields[7], uid) || !number(fields[9], inode) || inode == 0) continue;
        return std::pair{uid_t(uid), inode};
    }
    return std::nullopt;
}

bool Owner::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::optional<std::int32_t> Owner::wait(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return done_; });
    return pid_;
}

std::optional<std::string> Owner::program() const {
    std::lock_guard lock(mutex_);
    return program_;
}

void Owner::resolve(std::optional<std::int32_t> pid, std::optional<std::string> program) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        pid_ = pid;
        program_ = pid ? std::move(program) : std::nullopt;
        done_ = true;
    }
    cv_.notify_all();
}

std::optional<std::string> programName(const std::string& procRoot, std::int32_t pid) {
    const std::string dir = procRoot + "/" + std::to_string(pid);
    // The kernel's name and its newline come in one read.
    std::optional<std::string> comm;
    if (const int fd = ::open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        char text[64];
        const ssize_t n = ::read(fd, text, sizeof text);
        ::close(fd);
        if (n >= 0) comm = std::string(text, std::size_t(n));
    }
    if (!comm) return std::nullopt;
    while (!comm->empty() && comm->back() == '\n') comm->pop_back();
    if (comm->empty()) return std::nullopt;
    // The kernel keeps 15 bytes of a name: the last component of the executable, else of the command
    // line's first word, that is longer and begins with them is the whole name.
    constexpr std::size_t kept = 15;
    if (comm->size() == kept) {
        const auto lastComponent = [](std::string_view path) {
            constexpr std::string_view deleted = " (deleted)"; // an executable replaced on disk
            if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
            const auto slash = path.rfind('/');
            return slash == std::string_view::npos ? path : path.substr(slash + 1);
        };
        char exe[4096];
        const ssize_t n = ::readlink((dir + "/exe").c_str(), exe, sizeof exe);
        const auto executable = n > 0 ? std::string_view(exe, std::size_t(n)) : std::string_view();
        const auto cmdline = readWhole(dir + "/cmdline").value_or("");
        const auto firstWord = std::string_view(cmdline).substr(0, cmdline.find('\0'));
        for (const auto candidate : {lastComponent(executable), lastComponent(firstWord)})
            if (candidate.size() > kept && candidate.starts_with(*comm)) {
                *comm = std::string(candidate);
                break;
            }
    }
    return validUtf8(*comm);
}

namespace {

// Processes first listed this recently count as new: a short-lived client is one, and is looked for at once.
constexpr auto kNewFor = std::chrono::seconds(2);
// The searched users' new processes the quick look reads, newest first, of those started before the
// connection was accepted (one started later cannot have opened it, however many a build forks).
constexpr std::size_t kNewAtMost = 128;
// A new process's descriptors the quick look reads, by number: a short-lived client holds a few, and
// one holding more is read on by the walk.
constexpr std::int32_t kNewDescriptors = 64;
// The processes that owned recent clients, looked in first: a desktop has a browser or two, an editor, a
// terminal's tools, and more than a few long-running clients take turns. Each look reads only what changed.
constexpr std::size_t kRecentAtMost = 32;
constexpr std::size_t kRecentPast = 32;
// How long a walk's listing of every process's user serves the walks after it.
constexpr auto kFreshEvery = std::chrono::milliseconds(250);
// How often the walk gives up lookups whose client has gone.
constexpr auto kCheckEvery = std::chrono::milliseconds(100);
// A process holding this many descriptors is read after the others in a walk.
constexpr std::size_t kHeavy = 1000;
// How many descriptors are read, or how long, between two looks at the lookups (answered, past their limit).
constexpr std::size_t kDescriptorBatch = 256;
constexpr auto kBatchAtMost = std::chrono::milliseconds(10);
// The descriptors the quick look reads whole at most, in the recent owners that ran since their last
// whole read (about 15 ms): a client holding a few thousand files is found there.
constexpr std::size_t kQuickWhole = 4096;
// Holes past this many are not kept: a process with a few descriptors and one far above them (a shell's
// 255) is cheaper read anew than probed hole by hole.
constexpr std::size_t kHolesAtMost = 1024;
// What the looks saw of each process is kept for this many (those looked in most lately): the recent
// owners and the quick look's new processes are among them; others are read whole when they ran.
constexpr std::size_t kSeenAtMost = 256;

// Clock ticks after boot now, as the kernel counts a process's start in <pid>/stat.
std::uint64_t ticksNow() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    const auto hz = std::uint64_t(::sysconf(_SC_CLK_TCK));
    return std::uint64_t(t.tv_sec) * hz + std::uint64_t(t.tv_nsec) / (1000000000ull / hz);
}

// A descriptor's state as read: absent, not a socket (0), or a socket's inode.
constexpr long kAbsent = -1;
long readDescriptor(int dir, const char* name) {
    char target[64];
    const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
    if (n < 0) return errno == ENOENT ? kAbsent : 0;
    if (n >= ssize_t(sizeof target)) return 0;
    return long(socketInodeOf(std::string_view(target, std::size_t(n))));
}

// Clock ticks after boot at which the process started (field 22 of <pid>/stat); 0 when unreadable.
std::uint64_t startOf(const std::string& procRoot, std::int32_t pid) {
    const auto text = readWhole(procRoot + "/" + std::to_string(pid) + "/stat");
    if (!text) return 0;
    const auto close = text->rfind(')');
    if (close == std::string::npos) return 0;
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < text->size() && (*text)[at] == ' ') ++at;
        const auto end = std::min(text->find(' ', at), text->size());
        if (field == 22) {
            std::uint64_t n = 0;
            for (std::size_t i = at; i < end; ++i) {
                if ((*text)[i] < '0' || (*text)[i] > '9') return 0;
                n = n * 10 + std::uint64_t((*text)[i] - '0');
            }
            return n;
        }
        at = end;
    }
    return 0;
}

// How many descriptors a process holds, as the size of its <pid>/fd where the kernel gives it (a real
// /proc, Linux 6.2 on), else the size of its table (FDSize in <pid>/status: at least as many, and dearer
// to read); 0 when unreadable.
std::size_t descriptorTableOf(const std::string& procRoot, std::int32_t pid, bool procfs) {
    if (struct stat st{}; procfs && ::stat((procRoot + "/" + std::to_string(pid) + "/fd").c_str(), &st) == 0 && st.st_size > 0)
        return std::size_t(st.st_size);
    const auto text = readWhole(procRoot + "/" + std::to_string(pid) + "/status");
    if (!text) return 0;
    constexpr std::string_view key = "\nFDSize:";
    const auto at = text->find(key);
    if (at == std::string::npos) return 0;
    return std::size_t(std::strtoull(text->c_str() + at + key.size(), nullptr, 10));
}

// A mark of a process's threads and the CPU time each has had (<pid>/task/<tid>/schedstat: nanoseconds
// on a CPU, then waiting, then times run): the same mark later means none of them ran meanwhile and none
// was added. 0 when unreadable (the process is then taken to have run).
std::uint64_t runsOf(const std::string& procRoot, std::int32_t pid) {
    const std::string task = procRoot + "/" + std::to_string(pid) + "/task";
    const int dir = ::open(task.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    std::uint64_t mark = 1469598103934665603ull;
    const auto mix = [&mark](std::uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) mark = (mark ^ (v & 0xff)) * 1099511628211ull;
    };
    bool any = false, readable = true;
    alignas(8) char buf[4096];
    for (long n; readable && (n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0;)
        for (long at = 0; at < n && readable;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            at += e->d_reclen;
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            char path[sizeof e->d_name + 16];
            std::snprintf(path, sizeof path, "%s/schedstat", e->d_name);
            const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
            char text[96];
            const ssize_t got = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
            if (fd >= 0) ::close(fd);
            if (got <= 0) {
                readable = false;
                break;
            }
            text[got] = '\0';
            unsigned long long run = 0, waited = 0, slices = 0;
            if (std::sscanf(text, "%llu %llu %llu", &run, &waited, &slices) != 3) {
                readable = false;
                break;
            }
            mix(std::uint64_t(std::strtoull(e->d_name, nullptr, 10)));
            mix(run);
            mix(slices);
            any = true;
        }
    ::close(dir);
    if (!any || !readable) return 0;
    return mark == 0 || mark == UINT64_MAX ? 1 : mark;
}

// Threads that read whether the processes ran, ahead of a walk: one core is left to the rest.
std::size_t aheadThreads() {
    const auto cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores - 1, 1, 3);
}

// A process holding this many descriptors or more has them read together on several threads, a part at a
// time: a readlink of one costs a few microseconds, and a browser's process holds tens of thousands. One
// holding fewer is read on one thread (more would cost more in all than they save).
constexpr std::size_t kTogetherAtLeast = 4096;
constexpr std::size_t kTogetherPart = 1024;

// The states of `fds` in the folder `dir`, read on this thread and aheadThreads() more.
std::vector<long> readTogether(int dir, const std::vector<std::int32_t>& fds) {
    std::vector<long> states(fds.size(), 0);
    std::atomic<std::size_t> next{0};
    constexpr std::size_t kBlock = 64;
    const auto work = [&] {
        for (std::size_t from; (from = next.fetch_add(kBlock)) < fds.size();)
            for (std::size_t i = from; i < std::min(from + kBlock, fds.size()); ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "%d", int(fds[i]));
                states[i] = readDescriptor(dir, name);
            }
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 0; t < aheadThreads(); ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads: those started and this one read them all.
    }
    work();
    for (auto& t : helpers) t.join();
    return states;
}

std::vector<std::int32_t> listPids(const std::string& procRoot) {
    std::vector<std::int32_t> pids;
    const std::int32_t self = std::int32_t(::getpid());
    if (DIR* proc = ::opendir(procRoot.c_str())) {
        while (dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (*end == '\0' && pid > 0 && pid != self) pids.push_back(std::int32_t(pid));
        }
        ::closedir(proc);
    }
    return pids;
}

// The last pid the kernel gave out, to a process or a thread (the last field of <procRoot>/loadavg): the
// same later means nothing was started meanwhile. Absent when unreadable.
std::optional<long> lastPidOf(const std::string& procRoot) {
    const auto text = readWhole(procRoot + "/loadavg");
    if (!text) return std::nullopt;
    const auto space = text->find_last_of(' ');
    if (space == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text->c_str() + space + 1, &end, 10);
    if (end == text->c_str() + space + 1 || pid <= 0) return std::nullopt;
    return pid;
}

std::optional<SocketId> socketOf(const std::string& procRoot, const sockaddr_storage& peer,
                                 const sockaddr_storage& local) {
    const auto diag = clientSocket(peer, local);
    auto socket = diag.socket;
    // Only without the socket diagnostics (a kernel built without them): the kernel's table says the same,
    // but it is made anew from every socket of the machine at each read, seconds when thousands wait to
    // close, and a client gone is asked about again and again.
    if (!diag.answered && (peer.ss_family == AF_INET || peer.ss_family == AF_INET6)) {
        const auto table = readWhole(procRoot + (peer.ss_family == AF_INET ? "/net/tcp" : "/net/tcp6"));
        if (const auto found = table ? socketInTable(*table, peer, local) : std::nullopt)
            socket = SocketId{found->second, found->first};
    }
    return socket;
}

} // namespace

OwnerFinder::OwnerFinder(OwnerSource source) : source_(std::move(source)) {
    struct statfs fs{};
    numbered_ = ::statfs(source_.procRoot.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    // The processes there now are not new to the quick look. Their starts and sizes, which the first
    // lookups need, are read now for this user's, whose clients most are, rather than while a client waits.
    std::lock_guard hold(listing_);
    relist({::geteuid()}, true, Clock::time_point{});
    lastFresh_ = Clock::now();
    for (auto& p : procs_.all())
        if (p.uid == ::geteuid()) {
            p.descriptors = std::uint32_t(std::min<std::size_t>(descriptorTableOf(source_.procRoot, p.pid, numbered_), UINT32_MAX));
            p.sized = true;
        }
}

OwnerFinder::~OwnerFinder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    quickReady_.notify_one();
    wholeReady_.notify_one();
    walkReady_.notify_one();
    if (quick_.joinable()) quick_.join();
    if (whole_.joinable()) whole_.join();
    if (walk_.joinable()) walk_.join();
}

std::shared_ptr<Owner> OwnerFinder::find(const sockaddr_storage& peer, const sockaddr_storage& local) {
    auto owner = std::make_shared<Owner>();
    const auto socket = socketOf(source_.procRoot, peer, local);
    if (!socket) {
        owner->resolve(std::nullopt);
        return owner;
    }
    owner->inode_ = socket->inode;
    owner->user_ = socket->uid;
    owner->accepted_ = ticksNow();
    owner->asked_ = std::chrono::steady_clock::now();
    owner->peer_ = peer;
    owner->local_ = local;
    {
        std::lock_guard lock(mutex_);
        // No threads under a process limit: no lookups, and traffic goes on.
        if (!startThreads()) {
            owner->resolve(std::nullopt);
            return owner;
        }
        pending_.push_back(owner);
    }
    quickReady_.notify_one();
    return owner;
}

OwnerFinder::Walk::Ahead::~Ahead() {
    stop = true;
    for (auto& t : threads) t.join();
}

std::size_t OwnerFinder::searching() {
    std::lock_guard lock(mutex_);
    return searched_.size();
}

std::size_t OwnerFinder::bookkeeping() {
    // A tree's node: its value, three links and a colour.
    constexpr std::size_t node = 4 * sizeof(void*);
    std::size_t bytes = 0;
    {
        std::lock_guard hold(listing_);
        bytes += procs_.bytes();
    }
    std::lock_guard hold(seenMutex_);
    for (const auto& [pid, seen] : seen_) bytes += node + sizeof(std::pair<const std::int32_t, Seen>) + seen.holes.bytes();
    bytes += sockets_.size() * (node + sizeof(decltype(sockets_)::value_type));
    bytes += socketAt_.size() * (node + sizeof(decltype(socketAt_)::value_type));
    return bytes;
}

OwnerFinder::Proc* OwnerFinder::Procs::find(std::int32_t pid) {
    const auto it = std::lower_bound(all_.begin(), all_.end(), pid, [](const Proc& p, std::int32_t n) { return p.pid < n; });
    return it != all_.end() && it->pid == pid ? &*it : nullptr;
}

bool OwnerFinder::FreeNumbers::contains(std::int32_t n) const {
    const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), n, [](std::int32_t v, const auto& r) { return v < r.first; });
    return it != ranges_.begin() && std::prev(it)->second >= n;
}

bool OwnerFinder::FreeNumbers::add(std::int32_t n) {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), n, [](std::int32_t v, const auto& r) { return v < r.first; });
    if (it != ranges_.begin() && std::prev(it)->second >= n) return false;
    ++count_;
    const bool joinsBefore = it != ranges_.begin() && std::prev(it)->second == n - 1;
    const bool joinsAfter = it != ranges_.end() && it->first == n + 1;
    if (joinsBefore && joinsAfter) {
        std::prev(it)->second = it->second;
        ranges_.erase(it);
    } else if (joinsBefore) {
        std::prev(it)->second = n;
    } else if (joinsAfter) {
        it->first = n;
    } else {
        ranges_.insert(it, {n, n});
    }
    return true;
}

void OwnerFinder::FreeNumbers::add(std::int32_t from, std::int32_t to) {
    if (from > to) return;
    count_ += std::size_t(to - from) + 1;
    if (!ranges_.empty() && ranges_.back().second == from - 1) ranges_.back().second = to;
    else ranges_.emplace_back(from, to);
}

void OwnerFinder::FreeNumbers::remove(std::int32_t n) {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), n, [](std::int32_t v, const auto& r) { return v < r.first; });
    if (it == ranges_.begin() || std::prev(it)->second < n) return;
    --it;
    --count_;
    if (it->first == n && it->second == n) ranges_.erase(it);
    else if (it->first == n) ++it->first;
    else if (it->second == n) --it->second;
    else {
        const auto last = it->second;
        it->second = n - 1;
        ranges_.insert(std::next(it), {n + 1, last});
    }
}

std::vector<std::int32_t> OwnerFinder::FreeNumbers::list() const {
    std::vector<std::int32_t> out;
    out.reserve(count_);
    for (const auto& [first, last] : ranges_)
        for (auto n = first; n <= last; ++n) out.push_back(n);
    return out;
}

bool OwnerFinder::startThreads() {
    try {
        if (!quick_.joinable()) quick_ = std::thread([this] { quickRun(false); });
        if (!whole_.joinable()) whole_ = std::thread([this] { quickRun(true); });
        if (!walk_.joinable()) walk_ = std::thread([this] { walkRun(); });
    } catch (const std::system_error&) {
    }
    return quick_.joinable();
}

bool OwnerFinder::userOf(std::int32_t pid, uid_t& uid) const {
    struct stat st{};
    if (::stat((source_.procRoot + "/" + std::to_string(pid)).c_str(), &st) != 0) return false;
    uid = st.st_uid;
    return true;
}

// Called with listing_ held.
void OwnerFinder::relist(const std::set<uid_t>& users, bool fresh, Clock::time_point seenAt) {
    lastPid_ = lastPidOf(source_.procRoot); // before the listing: a process started during it changes it
    auto pids = listPids(source_.procRoot);
    std::sort(pids.begin(), pids.end());
    std::vector<Proc> next;
    next.reserve(pids.size());
    std::vector<std::int32_t> replaced;
    for (const auto pid : pids) {
        const Proc* known = procs_.find(pid);
        Proc p = known ? *known : Proc{.pid = pid};
        if (!known || fresh) {
            uid_t uid = 0;
            if (!userOf(pid, uid)) continue;
            // Another user's now: the pid was reused since the last listing.
            if (!known || uid != p.uid) {
                p = Proc{.pid = pid, .uid = uid, .firstSeen = seenAt};
                replaced.push_back(pid);
            }
        }
        if (p.started == 0 && users.count(p.uid)) p.started = startOf(source_.procRoot, pid);
        next.push_back(p);
    }
    procs_.assign(std::move(next));
    // What was seen of processes gone, or of a pid's earlier process, is forgotten.
    std::lock_guard hold(seenMutex_);
    for (const auto pid : replaced) {
        seen_.erase(pid);
        forgetSockets(pid);
    }
    std::erase_if(seen_, [this](const auto& s) { return !procs_.find(s.first); });
    std::vector<std::int32_t> gone;
    for (const auto& [at, inode] : socketAt_)
        if ((gone.empty() || gone.back() != at.first) && !procs_.find(at.first)) gone.push_back(at.first);
    for (const auto pid : gone) forgetSockets(pid);
}

void OwnerFinder::forgetSockets(std::int32_t pid) {
    const auto from = socketAt_.lower_bound({pid, INT32_MIN}), to = socketAt_.upper_bound({pid, INT32_MAX});
    for (auto it = from; it != to; ++it)
        if (const auto at = sockets_.find(it->second); at != sockets_.end() && at->second.first == pid) sockets_.erase(at);
    socketAt_.erase(from, to);
}

// The searched users' processes not listed before a moment ago and started by `accepted` (clock ticks
// after boot), newest first by their start, which holds across a wrap of the pids. Processes started
// later, however many, are left out before the cut, and so are other users'.
std::vector<std::int32_t> OwnerFinder::newProcesses(const std::set<uid_t>& users, std::uint64_t accepted) {
    std::lock_guard hold(listing_);
    const auto now = Clock::now();
    // Listing every process costs a microsecond or two each, thousands on a desktop: when nothing but
    // threads of this process (one a connection) was started since the last listing began, that listing
    // holds them all.
    const auto last = lastPidOf(source_.procRoot);
    bool started = !last || !lastPid_ || *last < *lastPid_ || *last - *lastPid_ > 64;
    for (long pid = lastPid_.value_or(0) + 1; !started && pid <= *last; ++pid) {
        struct stat st{};
        started = ::stat((source_.procRoot + "/self/task/" + std::to_string(pid)).c_str(), &st) != 0;
    }
    if (started) {
        relist(users, false, now);
    } else {
        lastPid_ = last;
        for (auto& p : procs_.all())
            if (p.started == 0 && users.count(p.uid)) p.started = startOf(source_.procRoot, p.pid);
    }
    std::vector<std::pair<std::uint64_t, std::int32_t>> fresh;
    for (const auto& p : procs_.all())
        if (p.firstSeen != Clock::time_point{} && now - p.firstSeen <= kNewFor && users.count(p.uid) && p.started <= accepted)
            fresh.emplace_back(p.started, p.pid);
    std::sort(fresh.begin(), fresh.end(), std::greater<>());
    if (fresh.size() > kNewAtMost) fresh.resize(kNewAtMost);
    std::vector<std::int32_t> out;
    for (const auto& f : fresh) out.push_back(f.second);
    return out;
}

OwnerFinder::Looked OwnerFinder::lookIn(std::int32_t pid, Reading how, const std::function<bool(unsigned long)>& found,
                                        const std::function<bool()>& goOn) {
    Looked out;
    const auto began = Clock::now();
    std::vector<std::int32_t> holes, sockets; // to read again
    std::int32_t through = -1;                // the listing goes on past this one
    // With many free numbers below the last descriptor seen (a shell's child holds 0, 1, 2 and 255),
    // listing the few descriptors is cheaper than probing each number: the listing then starts at 0 and
    // reads only those not known.
    bool relist = false;
    // Read whole where what was seen says how far the descriptors go: each number up to there is read by
    // itself, then the listing goes on past it. Listing a descriptor costs a quarter of reading it, and a
    // few free numbers read cost less than listing them all.
    bool probe = false;
    std::size_t known = 0; // descriptors up to `through` when last seen
    {
        std::lock_guard hold(seenMutex_);
        const auto it = seen_.find(pid);
        if (it != seen_.end() && how.anew && !it->second.sparse && it->second.through >= 0 && how.past &&
            how.below == INT32_MAX && how.most == SIZE_MAX) {
            const Seen& seen = it->second;
            known = std::size_t(seen.through + 1) - seen.holes.size();
            probe = seen.holes.size() <= known + 8;
            if (probe) {
                through = seen.through;
                holes.resize(std::size_t(through) + 1);
                for (std::int32_t fd = 0; fd <= through; ++fd) holes[std::size_t(fd)] = fd;
            }
        }
        if (probe) {
            it->second.used = began;
        } else if (it != seen_.end() && !how.anew && !it->second.sparse) {
            Seen& seen = it->second;
            seen.used = began;
            known = std::size_t(seen.through + 1) - seen.holes.size();
            through = seen.through;
            relist = seen.holes.size() > known + 8 && how.holes && how.past;
            if (how.holes && !relist) holes = seen.holes.list();
            if (how.sockets)
                for (auto at = socketAt_.lower_bound({pid, INT32_MIN}); at != socketAt_.end() && at->first.first == pid; ++at)
                    sockets.push_back(at->first.second);
            if (holes.empty() && sockets.empty() && !relist && (!how.past || through + 1 >= how.below)) return out;
        } else {
            how.anew = true;
        }
    }
    if (how.anew && !how.past) return out; // nothing seen to read again
    out.started = startOf(source_.procRoot, pid);
    const std::string fdDir = source_.procRoot + "/" + std::to_string(pid) + "/fd";
    // A few descriptors read again, nothing listed: each by its whole path, one call each.
    const bool byPath = !how.past && holes.size() + sockets.size() <= 2;
    const int dir = byPath ? AT_FDCWD : ::open(fdDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && !byPath) {
        out.gone = errno == ENOENT;
        return out;
    }
    out.could = true;
    std::vector<std::pair<std::int32_t, long>> states; // what was read, in order
    std::vector<std::int32_t> listed;                  // descriptors listed past `through`, in order
    std::vector<std::int32_t> low;                     // relisted: those up to `through` there now
    bool going = true, ended = false;
    auto asked = Clock::now();
    std::size_t sinceAsked = 0;
    const auto take = [&](std::int32_t fd, long state) {
        states.emplace_back(fd, state);
        ++out.read;
        if (source_.reading) source_.reading(pid);
        if (state > 0 && !found((unsigned long)state)) going = false;
        if (going && goOn && (++sinceAsked >= kDescriptorBatch || Clock::now() - asked >= kBatchAtMost)) {
            going = goOn();
            sinceAsked = 0;
            asked = Clock::now();
        }
    };
    const auto readOne = [&](std::int32_t fd) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", int(fd));
        take(fd, readDescriptor(dir, byPath ? (fdDir + "/" + name).c_str() : name));
    };
    // Many at once (a whole read of a heavy process) are read on several threads, then taken in order.
    // Returns how many were taken (fewer when the look stopped).
    const auto readAll = [&](const std::vector<std::int32_t>& fds, bool together) {
        const auto before = states.size();
        if (!together || byPath || how.alone) {
            for (std::size_t i = 0; i < fds.size() && going; ++i) readOne(fds[i]);
        } else {
            for (std::size_t from = 0; from < fds.size() && going; from += kTogetherPart) {
                const std::vector<std::int32_t> part(fds.begin() + std::ptrdiff_t(from),
                                                     fds.begin() + std::ptrdiff_t(std::min(from + kTogetherPart, fds.size())));
                const auto read = readTogether(dir, part);
                for (std::size_t i = 0; i < part.size() && going; ++i) take(part[i], read[i]);
            }
        }
        return states.size() - before;
    };
    // Nothing past the last one seen is left out: the listing's descriptors are gathered and read together.
    const bool unlimited = how.below == INT32_MAX && how.most == SIZE_MAX;
    const auto readListed = [&](std::vector<std::int32_t>& fds) {
        const auto n = readAll(fds, listed.size() + fds.size() >= kTogetherAtLeast);
        listed.insert(listed.end(), fds.begin(), fds.begin() + std::ptrdiff_t(n));
        const bool all = n == fds.size();
        fds.clear();
        return all;
    };
    if (probe) {
        readAll(holes, holes.size() >= kTogetherAtLeast);
    } else {
        for (const auto fd : holes) {
            if (!going) break;
            readOne(fd);
        }
    }
    if (going && how.past) {
        // In /proc a descriptor's place in its folder is its number plus two: the listing starts past the
        // last one seen, however many come before it. Elsewhere (a test's tree) the folder is read whole.
        const bool numbered = numbered_;
        std::vector<std::int32_t> pending;
        bool beyond = through + 1 >= how.below && !relist; // nothing wanted past `through`
        if (!beyond && (!numbered || through < 0 || relist || ::lseek(dir, off_t(through) + 3, SEEK_SET) >= 0)) {
            alignas(8) char buf[8192];
            while (going && !beyond) {
                // A few entries only, when only a few are wanted: the kernel makes each one it returns.
                const auto wanted = relist ? std::int64_t(sizeof buf)
                                           : std::min<std::int64_t>(std::int64_t(how.below) - through,
                                                                    std::int64_t(std::min<std::size_t>(how.most, INT32_MAX))) * 32;
                const auto room = numbered ? std::size_t(std::clamp<std::int64_t>(wanted, 512, sizeof buf)) : sizeof buf;
                const long n = ::syscall(SYS_getdents64, dir, buf, room);
                if (n <= 0) {
                    ended = n == 0;
                    break;
                }
                // /proc fills the room while descriptors are left: one that stays far from full was the last.
                const bool last = numbered && std::size_t(n) + 64 < room;
                for (long at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
                    at += e->d_reclen;
                    char* end = nullptr;
                    const long fd = std::strtol(e->d_name, &end, 10);
                    if (e->d_name[0] == '.' || *end != '\0') continue;
                    if (fd <= through) {
                        if (relist) low.push_back(std::int32_t(fd));
                        continue;
                    }
                    pending.push_back(std::int32_t(fd));
                }
                if (numbered && unlimited) {
                    if (pending.size() >= (listed.empty() ? kTogetherAtLeast : kTogetherPart) || last) readListed(pending);
                    if (last && going) {
                        ended = true;
                        break;
                    }
                } else if (numbered) {
                    for (std::size_t i = 0; i < pending.size() && going; ++i) {
                        if ((beyond = pending[i] >= how.below || listed.size() >= how.most)) break;
                        readOne(pending[i]);
                        listed.push_back(pending[i]);
                    }
                    pending.clear();
                    if (last && going && !beyond) {
                        ended = true;
                        break;
                    }
                }
            }
            if (numbered && going && !pending.empty()) readListed(pending); // the listing came to its end
            if (!numbered && unlimited) {
                std::sort(pending.begin(), pending.end());
                ended = readListed(pending) && ended;
            } else if (!numbered) {
                std::sort(pending.begin(), pending.end());
                std::size_t i = 0;
                for (; i < pending.size() && going && pending[i] < how.below && i < how.most; ++i) {
                    readOne(pending[i]);
                    listed.push_back(pending[i]);
                }
                ended = ended && i == pending.size();
            }
        }
    }
    // Relisted: of those up to `through`, one in a number that was free is new; the others are known.
    std::vector<std::int32_t> present;
    if (!low.empty()) {
        std::vector<std::int32_t> filled;
        {
            std::lock_guard hold(seenMutex_);
            const auto it = seen_.find(pid);
            for (const auto fd : low) (it != seen_.end() && it->second.holes.contains(fd) ? filled : present).push_back(fd);
        }
        for (const auto fd : filled) {
            if (!going) break;
            readOne(fd);
        }
    }
    for (const auto fd : sockets) {
        if (!going) break;
        readOne(fd);
    }
    if (!byPath) ::close(dir);

    std::lock_guard hold(seenMutex_);
    Seen& seen = seen_[pid];
    const auto dropSocket = [&](std::int32_t fd) {
        if (const auto it = socketAt_.find({pid, fd}); it != socketAt_.end()) {
            if (const auto at = sockets_.find(it->second); at != sockets_.end() && at->second.first == pid) sockets_.erase(at);
            socketAt_.erase(it);
        }
    };
    if (how.anew && !probe) {
        forgetSockets(pid);
        seen = Seen{};
    }
    seen.used = Clock::now();
    // Relisted through: what was known and is not there now has been closed.
    if (relist && present.size() < known && (ended || (!listed.empty() && listed.back() > through)) &&
        seen.through == through) {
        std::set<std::int32_t> there(present.begin(), present.end());
        for (const auto& [fd, state] : states)
            if (state != kAbsent) there.insert(fd);
        for (std::int32_t fd = 0; fd <= through && !seen.sparse; ++fd)
            if (!there.count(fd)) {
                dropSocket(fd);
                if (seen.holes.add(fd) && seen.holes.size() > kHolesAtMost) seen.sparse = true;
            }
    }
    // The numbers the listing passed without a descriptor are holes.
    if (!listed.empty() && listed.back() > seen.through) {
        std::int32_t previous = seen.through;
        for (const auto fd : listed) {
            if (fd <= previous) continue;
            if (std::size_t(fd - previous - 1) + seen.holes.size() > kHolesAtMost) seen.sparse = true;
            if (!seen.sparse) seen.holes.add(previous + 1, fd - 1);
            previous = fd;
        }
        seen.through = listed.back();
    }
    if (ended) seen.complete = true;
    // Every descriptor there when it began was read: a socket opened before then was seen.
    out.whole = how.anew && ended && going && how.below == INT32_MAX;
    out.stopped = !going;
    for (const auto& [fd, state] : states) {
        if (fd > seen.through) continue;
        if (state == kAbsent) {
            dropSocket(fd);
            seen.holes.add(fd);
            continue;
        }
        seen.holes.remove(fd);
        if (state == 0) {
            dropSocket(fd);
        } else if (const auto it = socketAt_.find({pid, fd}); it == socketAt_.end() || it->second != (unsigned long)state) {
            dropSocket(fd);
            socketAt_.emplace(std::pair{pid, fd}, (unsigned long)state);
            sockets_[(unsigned long)state] = {pid, fd};
        }
    }
    if (seen.holes.size() > kHolesAtMost) seen.sparse = true;
    if (seen.sparse) {
        // Read anew next time; counted by what this look found there.
        seen.holes.clear();
        out.descriptors = std::size_t(std::count_if(states.begin(), states.end(), [](const auto& s) { return s.second != kAbsent; }));
    } else {
        out.descriptors = std::size_t(seen.through + 1) - seen.holes.size();
    }
    out.complete = seen.complete;
    // Only the processes looked in most lately are remembered in detail; their sockets stay known.
    if (seen_.size() > kSeenAtMost) {
        std::vector<Clock::time_point> uses;
        for (const auto& [p, s] : seen_) uses.push_back(s.used);
        auto cut = uses.begin() + std::ptrdiff_t(uses.size() - kSeenAtMost * 3 / 4);
        std::nth_element(uses.begin(), cut, uses.end());
        const auto before = *cut;
        std::erase_if(seen_, [&](const auto& s) { return s.second.used < before; });
    }
    return out;
}

std::optional<std::pair<std::int32_t, std::uint64_t>> OwnerFinder::remembered(unsigned long inode) {
    std::pair<std::int32_t, std::int32_t> at;
    {
        std::lock_guard hold(seenMutex_);
        const auto it = sockets_.find(inode);
        if (it == sockets_.end()) return std::nullopt;
        at = it->second;
    }
    const auto started = startOf(source_.procRoot, at.first);
    const auto path = source_.procRoot + "/" + std::to_string(at.first) + "/fd/" + std::to_string(at.second);
    const long state = readDescriptor(AT_FDCWD, path.c_str());
    if (source_.reading) source_.reading(at.first);
    if (state == long(inode)) return std::pair{at.first, started};
    return std::nullopt;
}

// A pid is taken again only once its process has ended, so a process there with the start read before its
// descriptors were is the one that held them (an exec keeps the start, and the descriptors).
std::optional<std::string> OwnerFinder::nameIfStill(std::int32_t pid, std::uint64_t started) const {
    auto name = programName(source_.procRoot, pid);
    if (startOf(source_.procRoot, pid) != started) return std::nullopt;
    return name;
}

// Called with the lock held.
void OwnerFinder::noted(std::int32_t pid) {
    std::erase(recent_, pid);
    recent_.push_front(pid);
    if (recent_.size() > kRecentAtMost) recent_.pop_back();
}

// Called with the lock held.
void OwnerFinder::answerExpired(Clock::time_point now) {
    for (auto it = searched_.begin(); it != searched_.end();) {
        if (it->second.until <= now) {
            it->second.owner->resolve(std::nullopt);
            it = searched_.erase(it);
        } else {
            ++it;
        }
    }
}

// Lookups whose client has closed its socket (or whose port another socket holds now) have no process
// to find. Called without the lock.
void OwnerFinder::answerGone() {
    std::vector<std::shared_ptr<Owner>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [inode, s] : searched_) all.push_back(s.owner);
    }
    std::set<const Owner*> gone;
    for (const auto& o : all) {
        const auto live = socketOf(source_.procRoot, o->peer_, o->local_);
        if (!live || live->inode != o->inode_) gone.insert(o.get());
    }
    if (gone.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto it = searched_.begin(); it != searched_.end();) {
        if (gone.count(it->second.owner.get())) {
            it->second.owner->resolve(std::nullopt);
            it = searched_.erase(it);
        } else {
            ++it;
        }
    }
}

// The quick look's two lanes: the cheap looks, and the whole reads of recent owners, so that a lookup the
// cheap looks answer never waits behind another's whole reads.
void OwnerFinder::quickRun(bool whole) {
    auto& pending = whole ? wholePending_ : pending_;
    auto& ready = whole ? wholeReady_ : quickReady_;
    std::unique_lock lock(mutex_);
    for (;;) {
        ready.wait(lock, [&] { return stopping_ || !pending.empty(); });
        if (stopping_) break;
        auto batch = std::move(pending);
        pending.clear();
        lock.unlock();
        quickLook(std::move(batch), whole);
        lock.lock();
    }
    for (auto& o : pending) o->resolve(std::nullopt);
}

// Sockets seen before their lookup (one read confirms each), then the processes that owned recent clients
// (a client usually opens many connections): first what they opened since (a new descriptor takes the
// lowest number free: a hole, else past the last one seen), then where their sockets were (a socket
// closed since leaves its number to the next); then the
// searched users' processes new since a moment ago that started before the connection, newest first (a
// short-lived client is new, and should be found before it exits). Each look reads only the numbers that
// may have changed since the last look in that process, which misses a socket that took the number of a
// descriptor closed since: the other lane reads whole the recent owners that ran, and what it misses is
// the walk's, as is every client not found here but still connected.
void OwnerFinder::quickLook(std::vector<std::shared_ptr<Owner>> batch, bool whole) {
    if (source_.looking && !whole) source_.looking();
    const auto now = Clock::now();
    std::map<unsigned long, std::vector<std::shared_ptr<Owner>>> wanted;
    std::set<uid_t> users;
    std::uint64_t accepted = 0;
    for (auto& o : batch) {
        wanted[o->inode_].push_back(o);
        users.insert(o->user_.value_or(0));
        accepted = std::max(accepted, o->accepted_);
    }
    std::vector<std::int32_t> recent;
    {
        std::lock_guard lock(mutex_);
        recent.assign(recent_.begin(), recent_.end());
    }
    // Answers the lookups of `inodes`, found in `pid`: named now, while the process is there (a short-lived
    // client may be gone by the time its event is read).
    const auto answer = [&](std::int32_t pid, std::uint64_t started, const std::vector<unsigned long>& inodes) {
        uid_t uid = 0;
        if (inodes.empty() || !userOf(pid, uid) || !users.count(uid)) return;
        const auto name = nameIfStill(pid, started);
        for (const auto inode : inodes)
            if (const auto it = wanted.find(inode); it != wanted.end()) {
                for (auto& o : it->second) o->resolve(pid, name);
                wanted.erase(it);
            }
        std::lock_guard lock(mutex_);
        noted(pid);
    };
    const auto look = [&](std::int32_t pid, Reading how) {
        std::vector<unsigned long> hits;
        const auto looked = lookIn(pid, how, [&](unsigned long inode) {
            if (wanted.count(inode) && std::find(hits.begin(), hits.end(), inode) == hits.end()) hits.push_back(inode);
            return hits.size() < wanted.size();
        });
        answer(pid, looked.started, hits);
        if (looked.gone) {
            std::lock_guard lock(mutex_);
            std::erase(recent_, pid); // an owner gone is looked for no more
        }
        return looked;
    };
    for (auto it = wanted.begin(); it != wanted.end();) {
        const auto inode = (it++)->first;
        if (const auto at = remembered(inode)) answer(at->first, at->second, {inode});
    }
    if (!whole) {
        // (What a heavy process opened past the part read so far is left to the walk, but for a few.)
        for (std::size_t i = 0; i < recent.size() && !wanted.empty(); ++i) look(recent[i], {.sockets = false, .most = kRecentPast});
        for (std::size_t i = 0; i < recent.size() && !wanted.empty(); ++i) look(recent[i], {.holes = false, .past = false});
        if (!wanted.empty())
            for (const auto pid : newProcesses(users, accepted)) {
                if (wanted.empty()) break;
                if (std::find(recent.begin(), recent.end(), pid) == recent.end()) look(pid, {.below = kNewDescriptors});
            }
        if (wanted.empty()) return;
        std::vector<std::shared_ptr<Owner>> rest;
        for (auto& [inode, owners] : wanted) rest.insert(rest.end(), owners.begin(), owners.end());
        {
            std::lock_guard lock(mutex_);
            if (whole_.joinable() && !stopping_) {
                wholePending_.insert(wholePending_.end(), rest.begin(), rest.end());
                rest.clear();
            }
        }
        if (rest.empty()) wholeReady_.notify_one();
        else quickLook(std::move(rest), true);
        return;
    }
    // A socket that took the number of a descriptor closed since the last look is found only by reading
    // every descriptor: the recent owners that ran since they were last read whole are, lightest first, as
    // far as kQuickWhole descriptors in all (a browser's tens of thousands are left to the walk).
    if (!wanted.empty()) {
        struct Stale {
            std::size_t descriptors;
            std::int32_t pid;
            std::uint64_t ran;
        };
        std::vector<Stale> stale;
        for (const auto pid : recent) {
            const auto ran = runsOf(source_.procRoot, pid);
            std::lock_guard hold(listing_);
            Proc* p = procs_.find(pid);
            if (!p || (ran != 0 && p->ran == ran)) continue;
            if (!p->sized) {
                p->descriptors = std::uint32_t(std::min<std::size_t>(descriptorTableOf(source_.procRoot, pid, numbered_), UINT32_MAX));
                p->sized = true;
            }
            stale.push_back({p->descriptors, pid, ran});
        }
        std::stable_sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) { return a.descriptors < b.descriptors; });
        std::size_t budget = kQuickWhole;
        for (const auto& one : stale) {
            if (wanted.empty() || one.descriptors > budget) break;
            budget -= one.descriptors;
            const auto began = Clock::now();
            const auto looked = look(one.pid, {.anew = true});
            std::lock_guard hold(listing_);
            if (Proc* p = procs_.find(one.pid); p && looked.whole) {
                p->ran = one.ran;
                p->readWhole = began;
                p->descriptors = std::uint32_t(std::min<std::size_t>(looked.descriptors, UINT32_MAX));
            }
        }
    }
    for (auto it = wanted.begin(); it != wanted.end();) {
        const auto live = socketOf(source_.procRoot, it->second.front()->peer_, it->second.front()->local_);
        if (live && live->inode == it->first) {
            ++it;
            continue;
        }
        for (auto& o : it->second) o->resolve(std::nullopt);
        it = wanted.erase(it);
    }
    if (wanted.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (auto& [inode, owners] : wanted)
            for (auto& o : owners) {
                if (stopping_ || !walk_.joinable()) o->resolve(std::nullopt);
                else searched_.emplace(inode, Search{o, now + source_.searchLimit});
            }
    }
    walkReady_.notify_one();
}

// One pass over the users' processes started by `accepted`, in two parts: first each is looked in where
// what was seen there says a new socket goes (read whole if nothing was seen), then each that ran since
// its last whole read is read whole. In each part the recent owners come first, then the others newest
// first; those holding many descriptors after all the others, in the same order. Processes read whole
// since the lookups were asked for are left out: a socket they held then was seen.
std::vector<OwnerFinder::Walk::Step> OwnerFinder::walkOrder(const std::set<uid_t>& users, std::uint64_t accepted,
                                                            Clock::time_point asked) {
    std::vector<std::int32_t> recent;
    {
        std::lock_guard lock(mutex_);
        recent.assign(recent_.begin(), recent_.end());
    }
    std::lock_guard hold(listing_);
    // Each process's user is checked again (a pid may have gone to another user since), but not for a walk
    // right after another: on a busy machine that listing takes tens of milliseconds, as long as a client
    // may keep its connection, and a walk ending early is followed at once by the next. Between those the
    // quick look's listing serves: every lookup here was listed for by the quick look that sent it.
    const auto now = Clock::now();
    if (now - lastFresh_ >= kFreshEvery) {
        relist(users, true, now);
        lastFresh_ = now;
    }
    // A process not looked in yet is taken at its table's size: one that holds thousands of descriptors
    // is read last from the first walk on, not before the light ones where a client more likely is.
    for (auto& p : procs_.all())
        if (!p.sized && users.count(p.uid)) {
            p.descriptors = std::uint32_t(std::min<std::size_t>(descriptorTableOf(source_.procRoot, p.pid, numbered_), UINT32_MAX));
            p.sized = true;
        }
    struct Place {
        bool heavy;
        std::size_t place; // among the recent owners, or past them
        std::uint64_t started;
        std::int32_t pid;
    };
    std::vector<Place> steps;
    for (const auto& p : procs_.all())
        if (users.count(p.uid) && p.started <= accepted &&
            (p.readWhole == Clock::time_point{} || p.readWhole < asked)) {
            const auto place = std::size_t(std::find(recent.begin(), recent.end(), p.pid) - recent.begin());
            steps.push_back({p.descriptors >= kHeavy, place, p.started, p.pid});
        }
    std::sort(steps.begin(), steps.end(), [](const Place& a, const Place& b) {
        if (std::tie(a.heavy, a.place) != std::tie(b.heavy, b.place)) return std::tie(a.heavy, a.place) < std::tie(b.heavy, b.place);
        return std::tie(a.started, a.pid) > std::tie(b.started, b.pid);
    });
    // First where a new socket goes when nothing else was closed, in every process; then every process
    // whole, in the same order.
    std::vector<Walk::Step> order;
    order.reserve(2 * steps.size());
    for (const bool whole : {false, true})
        for (std::size_t i = 0; i < steps.size(); ++i) order.push_back({steps[i].pid, steps[i].heavy, whole, i});
    return order;
}

// The lookups of `inode`, taken off the search; `others` tells whether any are left.
std::vector<std::shared_ptr<Owner>> OwnerFinder::takeSearched(unsigned long inode, bool* others) {
    std::vector<std::shared_ptr<Owner>> now;
    std::lock_guard hold(mutex_);
    const auto [from, to] = searched_.equal_range(inode);
    for (auto it = from; it != to; ++it) now.push_back(it->second.owner);
    searched_.erase(from, to);
    if (others) *others = !stopping_ && !searched_.empty();
    return now;
}

// What a walk's read of a process counted there and, read whole with its threads' run times known
// before, that it needs no whole read again until one of them runs.
void OwnerFinder::noteRead(std::int32_t pid, const Looked& looked, std::optional<std::uint64_t> ran, Clock::time_point began) {
    std::lock_guard hold(listing_);
    Proc* p = procs_.find(pid);
    if (!p || !looked.could) return;
    // A read that has not come to the last descriptor counted only part: it keeps a heavy process heavy.
    const auto counted = std::uint32_t(std::min<std::size_t>(looked.descriptors, UINT32_MAX));
    p->descriptors = looked.complete ? counted : std::max(p->descriptors, counted);
    p->sized = true;
    if (looked.whole && ran) {
        p->ran = *ran;
        p->readWhole = began;
    }
}

// A helper of a walk: reads whether each process ran, in the order of the walk's second part, and reads
// whole, on its own thread, each light process of the users searched for that ran since its last whole
// read, and each heavy one never read whole, answering every lookup whose socket it finds, unless the walk
// has taken that process.
void OwnerFinder::readAhead(Walk::Ahead& a, const std::set<uid_t>& users) {
    for (std::size_t i = 0; !a.stop && (i = a.next++) < a.pids.size();) {
        const auto pid = a.pids[i];
        const auto ran = runsOf(source_.procRoot, pid);
        a.ran[i] = ran;
        {
            std::lock_guard hold(listing_);
            const Proc* p = procs_.find(pid);
            if (!p || (ran != 0 && p->ran == ran)) continue; // idle: the walk answers from what was seen there
            // One never read whole (the first walks) is read here too, so that the walk's first reads of
            // thousands of processes are not one at a time.
            if (a.heavy[i] && p->readWhole != Clock::time_point{}) continue;
        }
        if (int free = Walk::Ahead::kFree; !a.whole[i].compare_exchange_strong(free, Walk::Ahead::kReading)) continue;
        const auto began = Clock::now();
        uid_t uid = 0;
        Looked looked;
        if (userOf(pid, uid) && users.count(uid)) {
            const auto started = startOf(source_.procRoot, pid);
            bool hit = false;
            const auto found = [&](unsigned long inode) {
                bool others = false;
                const auto now = takeSearched(inode, &others);
                if (!now.empty()) {
                    const auto name = nameIfStill(pid, started);
                    for (auto& o : now) o->resolve(pid, name);
                    hit = true;
                }
                return others && !a.stop;
            };
            const auto goOn = [&] {
                std::lock_guard hold(mutex_);
                answerExpired(Clock::now());
                return !stopping_ && !searched_.empty() && !a.stop;
            };
            looked = lookIn(pid, {.anew = true, .alone = true}, found, goOn);
            if (hit) {
                std::lock_guard hold(mutex_);
                noted(pid);
            }
        }
        noteRead(pid, looked, ran, began);
        a.readAt[i] = began;
        {
            std::lock_guard hold(a.mutex);
            a.whole[i] = looked.whole || !looked.could ? Walk::Ahead::kRead : Walk::Ahead::kFree;
        }
        a.changed.notify_all();
    }
}

// Walks over every process of the users searched for, one at a time. Each walk reads every process that
// ran since it was last read whole (a descriptor that was a file then may be a socket now), and leaves out
// those none of whose threads ran since: they cannot have opened a socket, and the sockets they held are
// known. A walk stops once the lookups it began for are answered (going on through the light processes
// for those that joined it); lookups that joined then start the next from the top at once, with no rest,
// leaving out what was read whole since they were asked for. What a walk finds in a process answers every
// lookup. A walk that has come to its end answers the lookups it began for without one. Lookups past their
// limit or whose client has gone are answered at once.
void OwnerFinder::walkRun() {
    std::vector<Walk> walks; // oldest first; the newest is the one walked
    // A walk's helpers answer lookups under the lock: a walk is let go of (its helpers stopped and
    // joined) only without it.
    std::vector<std::shared_ptr<Walk::Ahead>> done;
    const auto letGo = [&done](Walk& w) {
        if (w.ahead) w.ahead->stop = true, done.push_back(std::move(w.ahead));
    };
    auto checked = Clock::now();
    const auto joiners = [this] {
        return std::any_of(searched_.begin(), searched_.end(), [](const auto& s) { return s.second.walk == 0; });
    };
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        answerExpired(now);
        if (now - checked >= kCheckEvery && !searched_.empty()) {
            lock.unlock();
            answerGone();
            lock.lock();
            checked = Clock::now();
            continue;
        }
        // A walk whose lookups are answered goes on through the light processes for those that joined it:
        // begun again from the top, it would look in every light process again.
        const bool joined = joiners();
        std::erase_if(walks, [&](Walk& w) {
            if (std::any_of(searched_.begin(), searched_.end(), [&](const auto& s) { return s.second.walk == w.id; }))
                return false;
            const bool cheap = w.next < w.order.size() && !w.order[w.next].heavy && !w.order[w.next].whole;
            const bool over = !(joined && cheap && w.id == walks.back().id);
            if (over) letGo(w);
            return over;
        });
        if (!done.empty()) {
            lock.unlock();
            done.clear();
            lock.lock();
            continue;
        }
        if (searched_.empty()) {
            walkReady_.wait(lock, [this] { return stopping_ || !searched_.empty(); });
            checked = Clock::now();
            continue;
        }
        std::set<uid_t> users;
        for (const auto& [inode, s] : searched_) users.insert(s.owner->user_.value_or(0));
        if (walks.empty())
            for (auto& [inode, s] : searched_) s.walk = 0; // a lookup is never left without a walk
        // Lookups that joined meanwhile are looked for in what is left of the walk under way, and once it
        // stops, one walk from the top serves them all: a walk started for each would start over from the
        // top as fast as lookups arrive and never come to old processes.
        if (walks.empty() && joiners()) {
            Walk w;
            w.id = ++walks_;
            for (auto& [inode, s] : searched_)
                if (s.walk == 0) s.walk = w.id;
            std::uint64_t accepted = 0;
            Clock::time_point asked{};
            std::vector<std::shared_ptr<Owner>> owners;
            for (const auto& [inode, s] : searched_)
                if (s.walk == w.id) {
                    accepted = std::max(accepted, s.owner->accepted_);
                    asked = std::max(asked, s.owner->asked_);
                    owners.push_back(s.owner);
                }
            lock.unlock();
            w.began = Clock::now();
            w.order = walkOrder(users, accepted, asked);
            // A look since they were asked for that saw their sockets answers them with one read each
            // (the order leaves out the processes read whole since).
            std::vector<std::tuple<std::shared_ptr<Owner>, std::int32_t, std::uint64_t>> seen;
            for (const auto& o : owners)
                if (const auto at = remembered(o->inode_)) seen.emplace_back(o, at->first, at->second);
            for (const auto& [o, pid, started] : seen) o->resolve(pid, nameIfStill(pid, started));
            lock.lock();
            for (const auto& [o, pid, started] : seen) {
                noted(pid);
                for (auto it = searched_.begin(); it != searched_.end(); ++it)
                    if (it->second.owner == o) {
                        searched_.erase(it);
                        break;
                    }
            }
            lock.unlock();
            for (const auto& step : w.order) w.unread.insert(step.key());
            auto ahead = std::make_shared<Walk::Ahead>();
            for (const auto& step : w.order)
                if (step.whole) ahead->pids.push_back(step.pid), ahead->heavy.push_back(step.heavy);
            const auto n = ahead->pids.size();
            ahead->ran = std::make_unique<std::atomic<std::uint64_t>[]>(n);
            ahead->whole = std::make_unique<std::atomic<int>[]>(n);
            ahead->readAt = std::make_unique<Clock::time_point[]>(n);
            for (std::size_t i = 0; i < n; ++i) ahead->ran[i] = Walk::Ahead::kUnread, ahead->whole[i] = Walk::Ahead::kFree;
            if (n > 1)
                try {
                    for (std::size_t t = 0; t < source_.helpers.value_or(aheadThreads()); ++t)
                        ahead->threads.emplace_back([this, a = ahead.get(), users] { readAhead(*a, users); });
                } catch (const std::system_error&) {
                    // No threads to spare: the walk reads each itself.
                }
            w.ahead = std::move(ahead);
            lock.lock();
            walks.push_back(std::move(w));
            continue;
        }
        Walk& w = walks.back();
        while (w.next < w.order.size() && !w.unread.count(w.order[w.next].key())) ++w.next;
        if (w.next == w.order.size()) {
            const auto id = w.id;
            for (auto it = searched_.begin(); it != searched_.end();) {
                if (it->second.walk != 0 && it->second.walk <= id) {
                    it->second.owner->resolve(std::nullopt);
                    it = searched_.erase(it);
                } else {
                    ++it;
                }
            }
            std::erase_if(walks, [&](Walk& x) {
                if (x.id <= id) letGo(x);
                return x.id <= id;
            });
            lock.unlock();
            done.clear();
            lock.lock();
            continue;
        }
        const auto step = w.order[w.next];
        const auto ahead = w.ahead;
        Clock::time_point latestAsked{};
        for (const auto& [inode, s] : searched_) latestAsked = std::max(latestAsked, s.owner->asked_);
        lock.unlock();

        auto began = Clock::now();
        // A helper reading the process whole, or done with it, stands for both parts; else the walk takes
        // it, and hands it back when it read only part.
        std::atomic<int>* whole = ahead && step.slot < ahead->pids.size() ? &ahead->whole[step.slot] : nullptr;
        // A lookup that joined after a helper's read is looked for where a new socket goes, as the walk
        // would have.
        bool passed = false, aheadRead = false, again = false;
        uid_t uid = 0;
        if (source_.visiting && !step.whole && userOf(step.pid, uid) && users.count(uid)) source_.visiting(step.pid);
        if (whole && step.whole) {
            std::unique_lock wait(ahead->mutex);
            ahead->changed.wait(wait, [&] { return whole->load() != Walk::Ahead::kReading; });
        }
        if (int free = Walk::Ahead::kFree; whole && !whole->compare_exchange_strong(free, Walk::Ahead::kWalk)) {
            aheadRead = whole->load() == Walk::Ahead::kRead;
            passed = !aheadRead;
            again = aheadRead && !step.whole && ahead->readAt[step.slot] < latestAsked;
            if (again) aheadRead = false;
            if (aheadRead) began = ahead->readAt[step.slot];
        }
        // Threads' run times read before the descriptors: unchanged since the last whole read, nothing
        // there can be new. The first part needs them only where it reads the process whole.
        auto ran = ahead && step.slot < ahead->pids.size() ? ahead->ran[step.slot].load() : Walk::Ahead::kUnread;
        if (passed || aheadRead || again) {
            ran = Walk::Ahead::kUnread;
        } else if (ran == Walk::Ahead::kUnread) {
            bool seenThere = false;
            if (!step.whole) {
                std::lock_guard hold(seenMutex_);
                const auto it = seen_.find(step.pid);
                seenThere = it != seen_.end() && !it->second.sparse;
            }
            if (!seenThere) ran = runsOf(source_.procRoot, step.pid);
        }
        bool idle = false;
        if (ran != Walk::Ahead::kUnread && !passed && !aheadRead) {
            std::lock_guard hold(listing_);
            const Proc* p = procs_.find(step.pid);
            idle = ran != 0 && p && p->ran == ran;
        }
        std::vector<std::shared_ptr<Owner>> hits, last;
        std::optional<std::string> lastName;
        Looked looked;
        // Idle since its last whole read, which may have been another look's since this walk began (the
        // quick look's, for other lookups): the sockets it saw there are this walk's to answer.
        if (idle) {
            std::vector<unsigned long> inodes;
            {
                std::lock_guard hold(mutex_);
                for (const auto& [inode, s] : searched_) inodes.push_back(inode);
            }
            std::vector<unsigned long> there;
            {
                std::lock_guard hold(seenMutex_);
                for (const auto inode : inodes)
                    if (const auto it = sockets_.find(inode); it != sockets_.end() && it->second.first == step.pid)
                        there.push_back(inode);
            }
            for (const auto inode : there)
                if (const auto at = remembered(inode)) {
                    const auto now = takeSearched(inode);
                    const auto name = now.empty() ? std::nullopt : nameIfStill(at->first, at->second);
                    for (auto& o : now) o->resolve(at->first, name);
                    hits.insert(hits.end(), now.begin(), now.end());
                }
        }
        if (!idle && !passed && !aheadRead && userOf(step.pid, uid) && users.count(uid)) {
            const auto started = startOf(source_.procRoot, step.pid);
            const auto more = [&] {
                std::lock_guard hold(mutex_);
                return !stopping_ && !searched_.empty();
            };
            const auto found = [&](unsigned long inode) {
                    bool others = false;
                    const auto now = takeSearched(inode, &others);
                    // Answered at once, not once a process of thousands of descriptors is read through; the
                    // last ones once what was seen here is kept (the read stops now), so that the client's
                    // next connection finds this process among the recent owners.
                    if (!now.empty()) {
                        auto name = nameIfStill(step.pid, started);
                        if (others) {
                            for (auto& o : now) o->resolve(step.pid, name);
                        } else {
                            last.insert(last.end(), now.begin(), now.end());
                            lastName = std::move(name);
                        }
                        hits.insert(hits.end(), now.begin(), now.end());
                    }
                    return others;
            };
            const auto goOn = [&] {
                // The limit holds inside a process holding very many descriptors too.
                {
                    std::lock_guard hold(mutex_);
                    answerExpired(Clock::now());
                }
                return more();
            };
            looked = lookIn(step.pid, {.anew = step.whole}, found, goOn);
        }
        noteRead(step.pid, looked, ran != Walk::Ahead::kUnread ? std::optional(ran) : std::nullopt, began);
        if (whole && !passed && !aheadRead && !again && !looked.whole) whole->store(Walk::Ahead::kFree);
        lock.lock();
        if (!hits.empty()) noted(step.pid);
        if (!last.empty()) {
            lock.unlock();
            for (auto& o : last) o->resolve(step.pid, lastName);
            lock.lock();
        }
        // Read whole (or not to be read): no walk begun before needs it again; looked in where a new socket
        // goes: not again in this part.
        for (auto& x : walks)
            if (x.began <= began) {
                if (!step.whole) x.unread.erase({step.pid, false});
                if (aheadRead || (!passed && (idle || looked.whole || !looked.could)))
                    x.unread.erase({step.pid, false}), x.unread.erase({step.pid, true});
            }
        if (!walks.empty() && walks.back().next < walks.back().order.size() &&
            walks.back().order[walks.back().next].key() == step.key())
            ++walks.back().next;
    }
    for (auto& [inode, s] : searched_) s.owner->resolve(std::nullopt);
    searched_.clear();
}

} // namespace sweeply::proxy
