#include "SocketOwner.hpp"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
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

std::optional<std::int32_t> Owner::waitForQuickLook(std::chrono::milliseconds grace,
                                                    std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, grace, [this] { return done_; }))
        cv_.wait_for(lock, limit - grace, [this] { return done_ || !quick_; });
    return pid_;
}

void Owner::leaveQuickLook() {
    {
        std::lock_guard lock(mutex_);
        quick_ = false;
    }
    cv_.notify_all();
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
    auto comm = readWhole(dir + "/comm");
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
// The searched users' new processes the quick look reads, newest first.
constexpr std::size_t kNewAtMost = 64;
// A new process's descriptors the quick look reads: a short-lived client holds a few, and a new process
// holding thousands is left to the walk.
constexpr std::size_t kNewDescriptors = 256;
// The processes that owned recent clients: the first kRecentFirst are looked in before the new processes,
// the rest after them and only when light. A desktop has a browser or two, an editor, a terminal's tools:
// more than eight long-running clients take turns, and each would be left to a walk.
constexpr std::size_t kRecentFirst = 8;
constexpr std::size_t kRecentAtMost = 32;
// How long a walk's listing of every process's user serves the walks after it.
constexpr auto kFreshEvery = std::chrono::milliseconds(250);
// How often the walk gives up lookups whose client has gone.
constexpr auto kCheckEvery = std::chrono::milliseconds(100);
// A process holding this many descriptors is read last in a walk; after reading one, the walk rests as
// long as that took (at most kRestAtMost) before the next such one, so that clients that cannot be found
// keep it to about half a core. Nothing else waits for the rest.
constexpr std::size_t kHeavy = 1000;
constexpr auto kRestAtMost = std::chrono::seconds(2);
// How many descriptors are read between two looks at the lookups (answered, past their limit).
constexpr std::size_t kDescriptorBatch = 256;

// Reads the socket inodes among a process's first `most` descriptors, handing them to `seen` every
// `batch` descriptors and at the end; `seen` returns false to stop. The number of descriptors read;
// absent when the process cannot be looked in.
template <class Seen>
std::optional<std::size_t> scanDescriptors(const std::string& procRoot, std::int32_t pid, std::size_t most,
                                           Seen&& seen, std::size_t batch = kDescriptorBatch) {
    const std::string fdDir = procRoot + "/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) return std::nullopt;
    std::vector<unsigned long> sockets;
    std::size_t read = 0;
    bool going = true;
    while (read < most) {
        dirent* f = ::readdir(fds);
        if (!f) break;
        if (f->d_name[0] == '.') continue;
        ++read;
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target);
        if (n > 0 && n < ssize_t(sizeof target))
            if (const auto inode = socketInodeOf(std::string_view(target, std::size_t(n)))) sockets.push_back(inode);
        if (read % batch == 0) {
            going = seen(std::as_const(sockets));
            sockets.clear();
            if (!going) break;
        }
    }
    if (going) seen(std::as_const(sockets));
    ::closedir(fds);
    return read;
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

// The size of a process's table of descriptors (FDSize in <pid>/status): at least as many as it holds,
// and cheap to read; 0 when unreadable.
std::size_t descriptorTableOf(const std::string& procRoot, std::int32_t pid) {
    const auto text = readWhole(procRoot + "/" + std::to_string(pid) + "/status");
    if (!text) return 0;
    constexpr std::string_view key = "\nFDSize:";
    const auto at = text->find(key);
    if (at == std::string::npos) return 0;
    return std::size_t(std::strtoull(text->c_str() + at + key.size(), nullptr, 10));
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
    // The processes there now are not new to the quick look.
    std::lock_guard hold(listing_);
    relist({}, true, Clock::time_point{});
    lastFresh_ = Clock::now();
}

OwnerFinder::~OwnerFinder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    quickReady_.notify_one();
    walkReady_.notify_one();
    if (quick_.joinable()) quick_.join();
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

std::size_t OwnerFinder::searching() {
    std::lock_guard lock(mutex_);
    return searched_.size();
}

bool OwnerFinder::startThreads() {
    try {
        if (!quick_.joinable()) quick_ = std::thread([this] { quickRun(); });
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
    std::map<std::int32_t, Proc> next;
    for (const auto pid : listPids(source_.procRoot)) {
        const auto known = procs_.find(pid);
        Proc p = known != procs_.end() ? known->second : Proc{};
        if (known == procs_.end() || fresh) {
            uid_t uid = 0;
            if (!userOf(pid, uid)) continue;
            // Another user's now: the pid was reused since the last listing.
            if (known == procs_.end() || uid != p.uid) p = Proc{.uid = uid, .firstSeen = seenAt};
        }
        if (p.started == 0 && users.count(p.uid)) p.started = startOf(source_.procRoot, pid);
        next.emplace(pid, p);
    }
    procs_ = std::move(next);
}

// The searched users' processes not listed before a moment ago, newest first (by their start, which
// holds across a wrap of the pids); the cut comes after the other users' are left out.
std::vector<std::int32_t> OwnerFinder::newProcesses(const std::set<uid_t>& users) {
    std::lock_guard hold(listing_);
    const auto now = Clock::now();
    relist(users, false, now);
    std::vector<std::pair<std::uint64_t, std::int32_t>> fresh;
    for (const auto& [pid, p] : procs_)
        if (p.firstSeen != Clock::time_point{} && now - p.firstSeen <= kNewFor && users.count(p.uid))
            fresh.emplace_back(p.started, pid);
    std::sort(fresh.begin(), fresh.end(), std::greater<>());
    if (fresh.size() > kNewAtMost) fresh.resize(kNewAtMost);
    std::vector<std::int32_t> out;
    for (const auto& f : fresh) out.push_back(f.second);
    return out;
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

void OwnerFinder::quickRun() {
    std::unique_lock lock(mutex_);
    for (;;) {
        quickReady_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) break;
        auto batch = std::move(pending_);
        pending_.clear();
        lock.unlock();
        quickLook(std::move(batch));
        lock.lock();
    }
    for (auto& o : pending_) o->resolve(std::nullopt);
}

// The processes that owned the latest clients (a client usually opens many connections), then the searched
// users' processes new since a moment ago, newest first (a short-lived client is new, and should be found
// before it exits), then the other recent owners that hold few descriptors. Only when the latest owners do
// not answer are the processes listed. A client already gone is answered at once; the rest go to the walk.
void OwnerFinder::quickLook(std::vector<std::shared_ptr<Owner>> batch) {
    if (source_.looking) source_.looking();
    const auto now = Clock::now();
    std::map<unsigned long, std::vector<std::shared_ptr<Owner>>> wanted;
    std::set<uid_t> users;
    for (auto& o : batch) {
        wanted[o->inode_].push_back(o);
        users.insert(o->user_.value_or(0));
    }
    std::vector<std::int32_t> recent;
    {
        std::lock_guard lock(mutex_);
        recent.assign(recent_.begin(), recent_.end());
    }
    // How many descriptors were read; 0 when none could be.
    const auto lookIn = [&](std::int32_t pid, std::size_t most) -> std::size_t {
        uid_t uid = 0;
        if (!userOf(pid, uid) || !users.count(uid)) return 0;
        std::vector<std::shared_ptr<Owner>> hits;
        // Each descriptor is looked at as it is read, and the read stops at the last one wanted: lookups
        // come as fast as connections, and a recent owner may hold thousands of descriptors.
        const auto read = scanDescriptors(
            source_.procRoot, pid, most,
            [&](const std::vector<unsigned long>& sockets) {
                for (const auto inode : sockets)
                    if (const auto it = wanted.find(inode); it != wanted.end()) {
                        hits.insert(hits.end(), it->second.begin(), it->second.end());
                        wanted.erase(it);
                    }
                return !wanted.empty();
            },
            1).value_or(0);
        if (hits.empty()) return read;
        // Named now, while the process is there: a short-lived client may be gone by the time its event is read.
        const auto name = programName(source_.procRoot, pid);
        for (auto& o : hits) o->resolve(pid, name);
        std::lock_guard lock(mutex_);
        noted(pid);
        return read;
    };
    for (std::size_t i = 0; i < std::min(recent.size(), kRecentFirst) && !wanted.empty(); ++i) lookIn(recent[i], SIZE_MAX);
    if (!wanted.empty())
        for (const auto pid : newProcesses(users)) {
            if (wanted.empty()) break;
            if (std::find(recent.begin(), recent.end(), pid) == recent.end()) lookIn(pid, kNewDescriptors);
        }
    // The other recent owners that hold few descriptors: one found heavy is left to the walk.
    for (std::size_t i = kRecentFirst; i < recent.size() && !wanted.empty(); ++i) {
        {
            std::lock_guard hold(listing_);
            if (const auto p = procs_.find(recent[i]); p != procs_.end() && p->second.descriptors >= kHeavy) continue;
        }
        if (lookIn(recent[i], kHeavy) >= kHeavy) {
            std::lock_guard hold(listing_);
            if (const auto p = procs_.find(recent[i]); p != procs_.end()) p->second.descriptors = kHeavy, p->second.sized = true;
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
                o->leaveQuickLook();
            }
    }
    walkReady_.notify_one();
}

// The recent owners, then the users' other processes newest first; those holding many descriptors after
// all the others, in the same order.
std::vector<OwnerFinder::Walk::Step> OwnerFinder::walkOrder(const std::set<uid_t>& users) {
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
    for (auto& [pid, p] : procs_)
        if (!p.sized && users.count(p.uid)) {
            p.descriptors = descriptorTableOf(source_.procRoot, pid);
            p.sized = true;
        }
    // (heavy, place among the recent owners or past them, start, pid)
    std::vector<std::tuple<bool, std::size_t, std::uint64_t, std::int32_t>> steps;
    for (const auto& [pid, p] : procs_)
        if (users.count(p.uid)) {
            const auto place = std::size_t(std::find(recent.begin(), recent.end(), pid) - recent.begin());
            steps.emplace_back(p.descriptors >= kHeavy, place, p.started, pid);
        }
    std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b)) return !std::get<0>(a);
        if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
        return std::tie(std::get<2>(a), std::get<3>(a)) > std::tie(std::get<2>(b), std::get<3>(b));
    });
    std::vector<Walk::Step> order;
    for (const auto& [heavy, place, started, pid] : steps) order.push_back({pid, heavy});
    return order;
}

// Walks over every process of the users searched for, one at a time. A walk stops once the lookups it
// began for are answered; lookups that joined meanwhile then start the next from the top at once, with no
// rest. What a walk finds in a process answers every lookup. A walk that has looked in every process
// answers the lookups it began for without one. Lookups past their limit or whose client has gone are
// answered at once.
void OwnerFinder::walkRun() {
    std::vector<Walk> walks; // oldest first; the newest is the one walked
    auto checked = Clock::now();
    Clock::time_point restUntil{};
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
        std::erase_if(walks, [&](const Walk& w) {
            return std::none_of(searched_.begin(), searched_.end(), [&](const auto& s) { return s.second.walk == w.id; });
        });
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
            lock.unlock();
            w.began = Clock::now();
            w.order = walkOrder(users);
            for (const auto& step : w.order) w.unread.insert(step.pid);
            lock.lock();
            walks.push_back(std::move(w));
            continue;
        }
        Walk& w = walks.back();
        while (w.next < w.order.size() && !w.unread.count(w.order[w.next].pid)) ++w.next;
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
            std::erase_if(walks, [&](const Walk& x) { return x.id <= id; });
            continue;
        }
        const auto step = w.order[w.next];
        if (step.heavy && now < restUntil) {
            auto wake = std::min(restUntil, checked + kCheckEvery);
            for (const auto& [inode, s] : searched_) wake = std::min(wake, s.until);
            walkReady_.wait_until(lock, wake, [&] { return stopping_; });
            continue;
        }
        lock.unlock();

        if (source_.visiting) source_.visiting(step.pid);
        const auto began = Clock::now();
        std::vector<std::shared_ptr<Owner>> hits;
        uid_t uid = 0;
        std::size_t count = 0;
        bool cut = false; // stopped before the last descriptor
        if (userOf(step.pid, uid) && users.count(uid))
            count = scanDescriptors(source_.procRoot, step.pid, SIZE_MAX, [&](const std::vector<unsigned long>& sockets) {
                        if (source_.reading) source_.reading(step.pid);
                        std::lock_guard hold(mutex_);
                        for (const auto inode : sockets) {
                            const auto [from, to] = searched_.equal_range(inode);
                            for (auto it = from; it != to; ++it) hits.push_back(it->second.owner);
                            searched_.erase(from, to);
                        }
                        // The limit holds inside a process holding very many descriptors too.
                        answerExpired(Clock::now());
                        cut = stopping_ || searched_.empty();
                        return !cut;
                    }).value_or(0);
        if (!hits.empty()) {
            const auto name = programName(source_.procRoot, step.pid);
            for (auto& o : hits) o->resolve(step.pid, name);
        }
        const auto took = Clock::now() - began;
        {
            std::lock_guard hold(listing_);
            // A read stopped early counted only part: it keeps a heavy process heavy.
            if (const auto p = procs_.find(step.pid); p != procs_.end()) {
                p->second.descriptors = cut ? std::max(p->second.descriptors, count) : count;
                p->second.sized = true;
            }
        }
        lock.lock();
        if (!hits.empty()) noted(step.pid);
        for (auto& x : walks)
            if (x.began <= began) x.unread.erase(step.pid);
        if (count >= kHeavy) restUntil = Clock::now() + std::min<Clock::duration>(took, kRestAtMost);
    }
    for (auto& [inode, s] : searched_) s.owner->resolve(std::nullopt);
    searched_.clear();
}

} // namespace sweeply::proxy
