#include "HelperService.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Base/Json.hpp"
#include "FileSystem.hpp"

namespace sweeply {

HelperService::HelperService(ProxyPrefsStore& prefs, SaveFileStore& file, HelperOptions options)
    : options_(std::move(options)),
      core_(
          prefs, file,
          [this](std::int64_t) { return engine_ && options_.engineRuns(*engine_); },
          options_.log) {}

template <class F> auto HelperService::withReserve(F&& work) {
    reserve_.clear();
    struct Refill {
        std::vector<helperfs::Fd>& reserve;
        ~Refill() {
            while (reserve.size() < helperReservedDescriptors) {
                helperfs::Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                if (!fd) break; // tried again after the next piece of work
                reserve.push_back(std::move(fd));
            }
        }
    } refill{reserve_};
    return work();
}

std::optional<std::string> HelperService::refusal(const PeerCred& peer, bool logIt) const {
    auto refuse = [&](const std::string& line, std::string told) {
        if (logIt && options_.log) options_.log(line);
        return told;
    };
    // Another user learns nothing.
    if (peer.uid != options_.owner) return refuse("SweeplyProxyHelper: refusing a connection from another user", {});
    std::string why;
    auto app = ClientCheck::installedApp(options_.app, options_.owner, &why);
    if (!app)
        return refuse("SweeplyProxyHelper: refusing connections, the installed app is not trusted: " + why,
                      "the installed app is not trusted: " + why);
    if (!ClientCheck::hasHardenedRuntime(peer.pid, options_.owner))
        return refuse("SweeplyProxyHelper: refusing a client with a debugger or injected libraries",
                      "Sweeply runs with a debugger or injected libraries");
    // A program other than the installed app is turned away without a log line.
    if (!ClientCheck::runsProgram(peer.pid, *app)) return "it serves only the Sweeply installed at " + options_.app;
    return std::nullopt;
}

void HelperService::tellRefused(int fd, const std::string& why) {
    if (why.empty()) return;
    const auto text = encodeRecord(HelperReply{.refused = why}) + "\n";
    [[maybe_unused]] auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool HelperService::underCaps(const PeerCred& peer) const {
    if (connections_.size() >= helperMaxConnections) return false;
    std::size_t mine = 0;
    for (const auto& [serial, conn] : connections_) mine += conn.peer.uid == peer.uid;
    return mine < helperMaxConnectionsPerUser;
}

void HelperService::acceptPending(int listenFd) {
    // A bounded batch, so that a flood of connections cannot starve the clients, timer and SIGTERM.
    for (int i = 0; i < 16; ++i) {
        helperfs::Fd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EMFILE || errno == ENFILE) {
                // Take the waiting peer off the queue and close it, rather than leave it hanging.
                withReserve([&] { helperfs::Fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)); });
            }
            return;
        }
        // Over the caps, or refused: closed at once; a refused client of this user is told why first.
        auto peer = peerCred(fd.get());
        if (!peer || !underCaps(*peer)) continue;
        if (auto why = withReserve([&] { return refusal(*peer, true); })) {
            tellRefused(fd.get(), *why);
            continue;
        }
        connections_.emplace(nextSerial_++, Connection{fd.release(), *peer, {}});
    }
}

void HelperService::end(std::uint64_t serial) {
    auto it = connections_.find(serial);
    if (it == connections_.end()) return;
    ::close(it->second.fd);
    connections_.erase(it);
    // With no enabling client on record, any ending connection retries a restore; with nothing
    // switched that only clears state.
    if (!client_ || *client_ == serial) {
        client_.reset();
        withReserve([&] { return core_.restore(); });
    }
}

bool HelperService::handle(std::uint64_t serial, const std::string& line) {
    auto& conn = connections_.at(serial);
    auto request = decodeJson<HelperRequest>(line);
    if (!request) return false;
    // The peer's program is checked for the connection's whole life, as at admission.
    if (auto why = withReserve([&] { return refusal(conn.peer, false); })) {
        tellRefused(conn.fd, *why);
        return false;
    }
    HelperReply reply;
    withReserve([&] {
        switch (request->call) {
        case HelperCall::enable: {
            client_ = serial;
            // The engine is known before anything is switched, or the watchdog could not guard it.
            const auto engine = options_.engineOf ? options_.engineOf(conn.peer.pid) : std::nullopt;
            if (!engine) {
                reply.error = "Sweeply's capture engine is not running";
                break;
            }
            reply.error = core_.enable(*request->host, *request->port);
            if (!reply.error) engine_ = engine;
            break;
        }
        case HelperCall::disable:
            core_.restore();
            break;
        case HelperCall::status:
            reply.applied = core_.applied();
            reply.tampered = core_.tampered();
            break;
        }
    });
    const auto text = encodeRecord(reply) + "\n";
    const auto sent = ::send(conn.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent == static_cast<ssize_t>(text.size());
}

void HelperService::readFrom(std::uint64_t serial) {
    char buf[4096];
    auto n = ::recv(connections_.at(serial).fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return end(serial);
    connections_.at(serial).pending.append(buf, static_cast<std::size_t>(n));
    for (;;) {
        auto& pending = connections_.at(serial).pending;
        auto newline = pending.find('\n');
        if (newline == std::string::npos) {
            if (pending.size() > ProxyHelperXPC::maxLineBytes) end(serial);
            return;
        }
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        if (line.size() > ProxyHelperXPC::maxLineBytes || !handle(serial, line)) return end(serial);
    }
}

int HelperService::run(int listenFd, int termFd) {
    withReserve([&] { core_.restoreLeftover(); });

    // Without its watchdog the helper must not switch anything.
    helperfs::Fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer) {
        core_.restore();
        return 1;
    }
    {
        const auto ms = options_.tickInterval.count();
        itimerspec spec{};
        spec.it_interval.tv_sec = ms / 1000;
        spec.it_interval.tv_nsec = (ms % 1000) * 1000000;
        spec.it_value = spec.it_interval;
        ::timerfd_settime(timer.get(), 0, &spec, nullptr);
    }

    for (;;) {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {termFd, POLLIN, 0}, {timer.get(), POLLIN, 0}};
        std::vector<std::uint64_t> serials;
        for (const auto& [serial, conn] : connections_) {
            fds.push_back({conn.fd, POLLIN, 0});
            serials.push_back(serial);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return withReserve([&] { return core_.restore(); }) ? 0 : 1;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            [[maybe_unused]] auto r = ::read(termFd, &info, sizeof info);
            const int status = withReserve([&] { return core_.restore(); }) ? 0 : 1;
            for (auto& [serial, conn] : connections_) ::close(conn.fd);
            connections_.clear();
            return status;
        }
        if (fds[2].revents & POLLIN) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] auto r = ::read(timer.get(), &expirations, sizeof expirations);
            withReserve([&] { core_.tick(); });
        }
        // Connections that ended free their places before new ones are taken in.
        for (std::size_t i = 3; i < fds.size(); ++i)
            if (fds[i].revents && connections_.count(serials[i - 3])) readFrom(serials[i - 3]);
        if (fds[0].revents & POLLIN) acceptPending(listenFd);
    }
}

int listenAt(const std::string& socketPath, uid_t owner) {
    const auto dirPath = helperfs::parentOf(socketPath);
    if (!helperfs::makeDirectories(dirPath, 0700)) return -1;
    auto dir = helperfs::openOwnedDirectory(dirPath, owner, true);
    if (!dir) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    struct stat st {};
    const auto name = helperfs::lastComponent(socketPath);
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(st.st_mode)) return -1;
        // A helper that still answers there keeps its socket; only a stale one is replaced.
        helperfs::Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return helperAlreadyListening;
        if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return -1;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::fchmodat(dir.get(), name.c_str(), 0600, 0) != 0 || ::listen(s, 16) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int termSignalFd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace sweeply
