#include "SocketOwner.hpp"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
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

namespace sweeply::proxy {
namespace {

struct SocketId {
    unsigned long inode = 0;
    uid_t uid = 0;
};

// The client's own socket (source `peer`, destination `local`) as the kernel's socket diagnostics
// report it: one exact query, no table read.
std::optional<SocketId> clientSocket(const sockaddr_storage& peer, const sockaddr_storage& local) {
    if (peer.ss_family != local.ss_family || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return std::nullopt;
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
    if (fd < 0) return std::nullopt;
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<SocketId> out;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof msg) {
        alignas(nlmsghdr) char buf[8192];
        long n = ::recv(fd, buf, sizeof buf, 0);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, std::uint32_t(n)); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break; // an error or the end
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (m->idiag_inode) out = SocketId{m->idiag_inode, m->idiag_uid};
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

void Owner::resolve(std::optional<std::int32_t> pid) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        pid_ = pid;
        done_ = true;
    }
    cv_.notify_all();
}

namespace {

// Processes first listed this recently count as new: a short-lived client is one, and is looked for at once.
constexpr auto kNewFor = std::chrono::seconds(2);
constexpr std::size_t kNewAtMost = 64;
// A new process's descriptors the quick look reads: a short-lived client holds a few, and a new process
// holding thousands is left to the walk.
constexpr std::size_t kNewDescriptors = 256;
// An inode no process was found for is answered at once for this long.
constexpr auto kMissedFor = std::chrono::seconds(10);
// How often the walk gives up lookups past their limit and those whose client has gone.
constexpr auto kCheckEvery = std::chrono::milliseconds(100);
// After a walk, the next one waits as long as it took (at most this), so that clients that cannot be
// found keep the walks to half a core.
constexpr auto kRestAtMost = std::chrono::seconds(2);

// The socket inodes a process holds, among its first `most` descriptors; false when they cannot be read.
bool socketsIn(const std::string& procRoot, std::int32_t pid, std::vector<unsigned long>& out,
               std::size_t most = SIZE_MAX) {
    out.clear();
    const std::string fdDir = procRoot + "/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) return false;
    for (std::size_t read = 0; read < most;) {
        dirent* f = ::readdir(fds);
        if (!f) break;
        ++read;
        if (f->d_name[0] == '.') continue;
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target);
        if (n <= 0 || n >= ssize_t(sizeof target)) continue;
        if (const auto inode = socketInodeOf(std::string_view(target, std::size_t(n)))) out.push_back(inode);
    }
    ::closedir(fds);
    return true;
}

std::optional<SocketId> socketOf(const std::string& procRoot, const sockaddr_storage& peer,
                                 const sockaddr_storage& local) {
    auto socket = clientSocket(peer, local);
    if (!socket && (peer.ss_family == AF_INET || peer.ss_family == AF_INET6)) {
        // Without the socket diagnostics (a kernel built without them), the kernel's table says the same.
        const auto table = readWhole(procRoot + (peer.ss_family == AF_INET ? "/net/tcp" : "/net/tcp6"));
        if (const auto found = table ? socketInTable(*table, peer, local) : std::nullopt)
            socket = SocketId{found->second, found->first};
    }
    return socket;
}

} // namespace

OwnerFinder::OwnerFinder(OwnerSource source) : source_(std::move(source)) {
    // The processes there now are not new to the quick look.
    for (const auto pid : listPids()) firstSeen_.emplace(pid, Clock::time_point{});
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
        const auto now = Clock::now();
        std::erase_if(missed_, [&](const auto& m) { return m.second <= now; });
        // No threads under a process limit: no lookups, and traffic goes on.
        if (missed_.count(socket->inode) || !startThreads()) {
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

std::vector<std::int32_t> OwnerFinder::listPids() const {
    std::vector<std::int32_t> pids;
    const std::int32_t self = std::int32_t(::getpid());
    if (DIR* proc = ::opendir(source_.procRoot.c_str())) {
        while (dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (*end == '\0' && pid > 0 && pid != self) pids.push_back(std::int32_t(pid));
        }
        ::closedir(proc);
    }
    return pids;
}

bool OwnerFinder::userOf(std::int32_t pid, uid_t& uid) const {
    struct stat st{};
    if (::stat((source_.procRoot + "/" + std::to_string(pid)).c_str(), &st) != 0) return false;
    uid = st.st_uid;
    return true;
}

// Called with the lock held.
void OwnerFinder::noted(std::int32_t pid) {
    std::erase(recent_, pid);
    recent_.push_front(pid);
    if (recent_.size() > 8) recent_.pop_back();
}

// Called with the lock held.
void OwnerFinder::missed(const std::shared_ptr<Owner>& o) {
    missed_[o->inode_] = Clock::now() + kMissedFor;
    o->resolve(std::nullopt);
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

// The processes that owned recent clients (a client usually opens many connections), then those new
// since a moment ago, newest first (a short-lived client is new, and should be found before it exits).
// What is not found there joins the walk.
void OwnerFinder::quickLook(std::vector<std::shared_ptr<Owner>> batch) {
    std::map<unsigned long, std::vector<std::shared_ptr<Owner>>> wanted;
    std::set<uid_t> users;
    for (auto& o : batch) {
        wanted[o->inode_].push_back(o);
        users.insert(o->user_.value_or(0));
    }
    std::vector<std::int32_t> order;
    {
        std::lock_guard lock(mutex_);
        order.assign(recent_.begin(), recent_.end());
    }
    const auto now = Clock::now();
    std::map<std::int32_t, Clock::time_point> seen;
    std::vector<std::int32_t> fresh;
    for (const auto pid : listPids()) {
        const auto it = firstSeen_.find(pid);
        const auto first = it == firstSeen_.end() ? now : it->second;
        seen.emplace(pid, first);
        if (first != Clock::time_point{} && now - first <= kNewFor) fresh.push_back(pid);
    }
    firstSeen_ = std::move(seen);
    std::sort(fresh.begin(), fresh.end(), std::greater<>());
    if (fresh.size() > kNewAtMost) fresh.resize(kNewAtMost);
    const std::size_t recentCount = order.size();
    for (const auto pid : fresh)
        if (std::find(order.begin(), order.end(), pid) == order.end()) order.push_back(pid);

    std::vector<unsigned long> sockets;
    for (std::size_t i = 0; i < order.size() && !wanted.empty(); ++i) {
        const auto pid = order[i];
        uid_t uid = 0;
        if (!userOf(pid, uid) || !users.count(uid) ||
            !socketsIn(source_.procRoot, pid, sockets, i < recentCount ? SIZE_MAX : kNewDescriptors))
            continue;
        for (const auto inode : sockets) {
            const auto it = wanted.find(inode);
            if (it == wanted.end()) continue;
            for (auto& o : it->second) o->resolve(pid);
            wanted.erase(it);
            std::lock_guard lock(mutex_);
            noted(pid);
        }
    }
    if (wanted.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (auto& [inode, owners] : wanted)
            for (auto& o : owners) {
                if (stopping_ || !walk_.joinable()) o->resolve(std::nullopt);
                else searched_.emplace(inode, Search{o, now + source_.searchLimit, walks_});
            }
    }
    walkReady_.notify_one();
}

// One walk at a time over every process of the users searched for: recent owners first, then newest first.
// A lookup joining while it runs is looked for in what is left of it, and is answered without a process
// once a whole walk begun after it joined has not found it, its limit has passed, or its client is gone.
void OwnerFinder::walkRun() {
    // Below the threads serving traffic: on a busy machine the walk waits, not the requests.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
    std::unique_lock lock(mutex_);
    for (;;) {
        walkReady_.wait(lock, [this] { return stopping_ || !searched_.empty(); });
        if (stopping_) break;
        const auto walk = ++walks_;
        std::vector<std::int32_t> order(recent_.begin(), recent_.end());
        lock.unlock();
        const auto began = Clock::now();
        auto pids = listPids();
        std::sort(pids.begin(), pids.end(), std::greater<>());
        order.insert(order.end(), pids.begin(), pids.end());

        auto checked = began;
        const auto check = [&] {
            std::vector<std::shared_ptr<Owner>> all;
            {
                std::lock_guard hold(mutex_);
                for (auto& [inode, s] : searched_) all.push_back(s.owner);
            }
            const auto now = Clock::now();
            std::set<Owner*> over;
            for (auto& o : all) {
                const auto live = socketOf(source_.procRoot, o->peer_, o->local_);
                if (!live || live->inode != o->inode_) over.insert(o.get());
            }
            std::lock_guard hold(mutex_);
            for (auto it = searched_.begin(); it != searched_.end();) {
                if (it->second.until <= now || over.count(it->second.owner.get())) {
                    missed(it->second.owner);
                    it = searched_.erase(it);
                } else {
                    ++it;
                }
            }
        };

        std::set<std::int32_t> looked;
        std::vector<unsigned long> sockets;
        for (const auto pid : order) {
            if (!looked.insert(pid).second) continue;
            if (source_.visiting) source_.visiting(pid);
            if (Clock::now() - checked >= kCheckEvery) {
                check();
                checked = Clock::now();
            }
            uid_t uid = 0;
            if (!userOf(pid, uid)) continue;
            {
                std::lock_guard hold(mutex_);
                if (stopping_ || searched_.empty()) break;
                if (std::none_of(searched_.begin(), searched_.end(),
                                 [&](const auto& s) { return s.second.owner->user_ == uid; }))
                    continue;
            }
            if (!socketsIn(source_.procRoot, pid, sockets)) continue;
            std::lock_guard hold(mutex_);
            for (const auto inode : sockets) {
                const auto [from, to] = searched_.equal_range(inode);
                if (from == to) continue;
                for (auto it = from; it != to; ++it) it->second.owner->resolve(pid);
                searched_.erase(from, to);
                noted(pid);
            }
        }
        check();

        lock.lock();
        for (auto it = searched_.begin(); it != searched_.end();) {
            if (it->second.joined < walk) {
                missed(it->second.owner);
                it = searched_.erase(it);
            } else {
                ++it;
            }
        }
        const auto rest = std::min<Clock::duration>(Clock::now() - began, kRestAtMost);
        walkReady_.wait_for(lock, rest, [this] { return stopping_; });
    }
    for (auto& [inode, s] : searched_) s.owner->resolve(std::nullopt);
    searched_.clear();
}

} // namespace sweeply::proxy
