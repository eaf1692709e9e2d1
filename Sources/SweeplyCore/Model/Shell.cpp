#include "Model/Shell.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Base/Json.hpp"
#include "Base/SpawnSetup.hpp"

extern char** environ;

namespace sweeply {

namespace {

constexpr std::size_t keptBytes = 1000000;
constexpr std::size_t trimAt = 2 * keptBytes + 1;

} // namespace

void ShellSink::append(std::string_view data) {
    std::lock_guard guard(lock_);
    bytes_.append(data);
    if (bytes_.size() >= trimAt) bytes_.erase(0, bytes_.size() - keptBytes);
}

std::string ShellSink::text() const {
    std::lock_guard guard(lock_);
    const std::string_view all(bytes_);
    return validUtf8(all.substr(all.size() > keptBytes ? all.size() - keptBytes : 0));
}

namespace {

using Clock = std::chrono::steady_clock; // monotonic: deadlines do not move with the wall clock

constexpr std::size_t childSlots = 1024; // children of one process that a tree walk sees

// Called through syscall(): the C library's wrappers are missing from older headers.
int pidfdOpen(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal) {
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// The parent field of /proc/<pid>/stat; the name before it may hold spaces and parentheses.
std::optional<pid_t> parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long long ppid = 0;
    if (!(rest >> state >> ppid)) return std::nullopt;
    return pid_t(ppid);
}

bool kernelListsChildren() {
    static const bool lists = ::access("/proc/thread-self/children", R_OK) == 0;
    return lists;
}

// Child ids of a process: from the kernel's per-thread children lists where it keeps them, else from one
// scan of /proc per walk.
class ChildLister {
  public:
    std::vector<pid_t> childrenOf(pid_t parent) {
        std::vector<pid_t> found;
        if (kernelListsChildren()) {
            const std::string task = "/proc/" + std::to_string(parent) + "/task";
            if (DIR* dir = ::opendir(task.c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    if (entry->d_name[0] == '.') continue;
                    std::ifstream in(task + "/" + entry->d_name + "/children");
                    long long pid = 0;
                    while (found.size() < childSlots && in >> pid)
                        if (pid >= 1 && pid <= INT_MAX) found.push_back(pid_t(pid));
                }
                ::closedir(dir);
            }
            return found;
        }
        if (!table_) table_ = scan();
        const auto [first, last] = table_->equal_range(parent);
        for (auto it = first; it != last && found.size() < childSlots; ++it) found.push_back(it->second);
        return found;
    }

  private:
    static std::unordered_multimap<pid_t, pid_t> scan() {
        std::unordered_multimap<pid_t, pid_t> byParent;
        if (DIR* dir = ::opendir("/proc")) {
            while (const dirent* entry = ::readdir(dir)) {
                char* end = nullptr;
                const long pid = std::strtol(entry->d_name, &end, 10);
                if (*end != '\0' || pid < 1 || pid > INT_MAX) continue;
                if (const auto ppid = parentOf(pid_t(pid))) byParent.emplace(*ppid, pid_t(pid));
            }
            ::closedir(dir);
        }
        return byParent;
    }

    std::optional<std::unordered_multimap<pid_t, pid_t>> table_;
};

// Depth first (last in, first out); each id once even when a reused id shows up again. `accept` may turn a
// discovered child down, which also keeps its own children out of the walk.
void walkTree(pid_t root, const std::function<bool(pid_t parent, pid_t child)>& accept) {
    ChildLister lister;
    std::vector<pid_t> work{root};
    std::unordered_set<pid_t> seen;
    while (!work.empty()) {
        const pid_t parent = work.back();
        work.pop_back();
        for (const pid_t child : lister.childrenOf(parent)) {
            if (child == root || !seen.insert(child).second) continue;
            if (accept(parent, child)) work.push_back(child);
        }
    }
}

// A descendant is pinned by a pidfd as soon as it is found and kept only while it is still the child of the
// process it was found under, so a signal never reaches an unrelated process that took a freed id.
struct Member {
    pid_t pid;
    Fd pidfd;
};

void signalTree(pid_t pid, int signal) {
    if (pid < 2) return;
    std::vector<Member> members;
    walkTree(pid, [&](pid_t parent, pid_t child) {
        Fd fd(pidfdOpen(child));
        if (fd.get() < 0) {
            if (errno == ESRCH) return false;
            members.push_back({child, Fd()}); // pidfds unavailable: plain ids
            return true;
        }
        if (parentOf(child) != parent) return false;
        members.push_back({child, std::move(fd)});
        return true;
    });
    ::kill(-pid, signal);
    ::kill(pid, signal);
    for (const auto& m : members) {
        if (m.pidfd.get() >= 0)
            pidfdSendSignal(m.pidfd.get(), signal);
        else
            ::kill(m.pid, signal);
    }
}

// Both pipes and the exit notification, served on the calling thread by poll().
class Pump {
  public:
    Pump(Fd out, Fd err, pid_t pid) : pid_(pid), pidfd_(pidfdOpen(pid)), buffer_(64 * 1024) {
        streams_[0] = std::move(out);
        streams_[1] = std::move(err);
    }

    bool exited() const { return exited_; }
    bool streamsEnded() const { return streams_[0].get() < 0 && streams_[1].get() < 0; }

    // Serves the pipes until `done` holds or the deadline passes; a deadline already past still gives one
    // look, so a time-out of 0 sees what has happened at once.
    bool until(Clock::time_point deadline, bool (Pump::*done)() const) {
        for (;;) {
            if ((this->*done)()) return true;
            const auto left = deadline - Clock::now();
            const bool last = left <= Clock::duration::zero();
            auto waitMs = last ? 0 : std::chrono::ceil<std::chrono::milliseconds>(left).count();
            // Without a pidfd the exit is noticed by looking every few milliseconds.
            if (pidfd_.get() < 0 && !exited_) waitMs = std::min<decltype(waitMs)>(waitMs, 5);
            waitMs = std::min<decltype(waitMs)>(waitMs, INT_MAX);

            pollfd fds[3];
            int streamAt[3] = {-1, -1, -1};
            nfds_t n = 0;
            for (int s = 0; s < 2; ++s)
                if (streams_[s].get() >= 0) {
                    streamAt[n] = s;
                    fds[n++] = {streams_[s].get(), POLLIN, 0};
                }
            if (pidfd_.get() >= 0 && !exited_) fds[n++] = {pidfd_.get(), POLLIN, 0};

            const int ready = ::poll(fds, n, int(waitMs));
            if (ready < 0 && errno != EINTR) return (this->*done)();
            for (nfds_t i = 0; ready > 0 && i < n; ++i) {
                if (fds[i].revents == 0) continue;
                if (streamAt[i] >= 0)
                    readFrom(streamAt[i]);
                else
                    exited_ = true;
            }
            if (pidfd_.get() < 0 && !exited_) {
                siginfo_t info{};
                exited_ =
                    ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
            }
            if ((this->*done)()) return true;
            if (last) return false;
        }
    }

    // Closing our reading ends lets a process still writing to them fail instead of blocking.
    void stopReading() {
        streams_[0].reset();
        streams_[1].reset();
    }

    std::string text(int stream) const { return sinks_[stream].text(); }

    // Collects the exit status; the id stays ours until this call. A tool that has not ended even after
    // SIGKILL (stuck in the kernel) is collected in the background so that it leaves no zombie.
    std::int32_t reap() {
        siginfo_t info{};
        const idtype_t type = pidfd_.get() >= 0 ? P_PIDFD : P_PID;
        const id_t id = pidfd_.get() >= 0 ? id_t(pidfd_.get()) : id_t(pid_);
        const int flags = exited_ ? WEXITED : WEXITED | WNOHANG;
        if (::waitid(type, id, &info, flags) != 0) return -1;
        if (info.si_pid == 0) {
            std::thread([type, fd = pidfd_.release(), pid = pid_] {
                siginfo_t ignored{};
                ::waitid(type, type == P_PIDFD ? id_t(fd) : id_t(pid), &ignored, WEXITED);
                if (fd >= 0) ::close(fd);
            }).detach();
            return -1;
        }
        return info.si_status; // the exit code, or the signal's number for CLD_KILLED and CLD_DUMPED
    }

  private:
    void readFrom(int stream) {
        const ssize_t got = ::read(streams_[stream].get(), buffer_.data(), buffer_.size());
        if (got > 0)
            sinks_[stream].append(std::string_view(buffer_.data(), std::size_t(got)));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            streams_[stream].reset();
    }

    pid_t pid_;
    Fd pidfd_;
    Fd streams_[2];
    ShellSink sinks_[2];
    std::vector<char> buffer_;
    bool exited_ = false;
};

bool hasNul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

struct Pipe {
    Fd read, write;
};

std::optional<Pipe> makePipe() {
    int fds[2];
    // Close-on-exec, so that a tool started at the same time from another thread cannot inherit our ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

} // namespace

namespace Shell {

std::optional<ShellResult> run(const std::vector<std::string>& command, const std::optional<Environment>& env,
                               double timeout) {
    if (command.empty()) return std::nullopt;
    // A NUL would silently cut an argument short, and "=" in a name would set a different variable.
    if (std::any_of(command.begin(), command.end(), hasNul)) return std::nullopt;
    std::vector<std::string> envText;
    if (env) {
        for (const auto& [name, value] : *env) {
            if (name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value))
                return std::nullopt;
            envText.push_back(name + "=" + value);
        }
    }
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    auto out = makePipe();
    auto err = makePipe();
    if (!out || !err) return std::nullopt;

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
    // Its own process group, so the whole job can be signalled at once; signals as a fresh program expects.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setflags(&setup.attr,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &all);

    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, command.front().c_str(), &setup.actions, &setup.attr, argv.data(),
                                     env ? envp.data() : environ);
    // From here on only the tool and what it starts hold the writing ends, so each stream ends with them.
    out->write.reset();
    err->write.reset();
    if (failed != 0) return std::nullopt;

    using std::chrono::seconds;
    const double limit = std::isnan(timeout) ? 0.0 : std::clamp(timeout, 0.0, 1e9);
    Pump pump(std::move(out->read), std::move(err->read), pid);

    if (pump.until(Clock::now() +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit)),
                   &Pump::exited)) {
        // Something the tool left behind may keep a pipe open; its later output is not waited for.
        pump.until(Clock::now() + seconds(2), &Pump::streamsEnded);
        pump.stopReading();
        const std::int32_t status = pump.reap();
        return ShellResult{.status = status, .out = pump.text(0), .err = pump.text(1), .timedOut = false};
    }

    signalTree(pid, SIGTERM);
    if (!pump.until(Clock::now() + seconds(2), &Pump::exited)) {
        signalTree(pid, SIGKILL);
        pump.until(Clock::now() + seconds(2), &Pump::exited);
    }
    pump.until(Clock::now() + seconds(1), &Pump::streamsEnded);
    // The tool is not collected yet, so its id still names our group and no other.
    ::kill(-pid, SIGKILL);
    pump.until(Clock::now() + seconds(1), &Pump::streamsEnded);
    pump.stopReading();
    pump.reap();
    return ShellResult{.status = -1, .out = pump.text(0), .err = pump.text(1), .timedOut = true};
}

std::vector<std::int32_t> descendants(std::int32_t root) {
    std::vector<std::int32_t> found;
    walkTree(root, [&](pid_t, pid_t child) {
        found.push_back(child);
        return true;
    });
    return found;
}

} // namespace Shell
} // namespace sweeply
