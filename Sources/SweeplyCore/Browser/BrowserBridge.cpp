#include "Browser/BrowserBridge.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/KnownBrowsers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sweeply {

namespace fs = std::filesystem;

struct BrowserBridge::Connection {
    int fd = -1;
    std::optional<std::string> browser;
    std::mutex writeLock;
    std::map<std::int64_t, std::optional<std::string>> pending; // id → reply, guarded by the bridge's lock
    bool closed = false;
};

namespace {

std::optional<sockaddr_un> address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof addr.sun_path) return std::nullopt;
    std::copy(text.begin(), text.end(), addr.sun_path);
    return addr;
}

std::optional<pid_t> parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name is in parentheses and may hold anything; the fields after the last ")" are fixed.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent) || parent <= 0) return std::nullopt;
    return pid_t(parent);
}

} // namespace

BrowserBridge::BrowserBridge(fs::path socketPath, Identify identify)
    : path_(std::move(socketPath)), identify_(std::move(identify)) {}

BrowserBridge::~BrowserBridge() {
    if (thread_.joinable()) {
        const char stop = 'x';
        [[maybe_unused]] auto n = ::write(wakeFd_[1], &stop, 1);
        thread_.join();
    }
    std::lock_guard guard(lock_);
    for (auto& c : connections_) ::close(c->fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        std::error_code ec;
        fs::remove(path_, ec);
    }
    for (int fd : wakeFd_)
        if (fd >= 0) ::close(fd);
}

bool BrowserBridge::start() {
    if (thread_.joinable()) return true;
    const auto addr = address(path_);
    if (!addr || !BridgeWire::preparePrivateFolder(path_.parent_path())) return false;
    // A socket that answers belongs to a running instance; one that does not is left over from a crash.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool taken = ::connect(probe, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
    ::close(probe);
    if (taken) return false;
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    thread_ = std::thread([this] { loop(); });
    return true;
}

bool BrowserBridge::connected(const std::string& browser) const {
    std::lock_guard guard(lock_);
    return std::any_of(connections_.begin(), connections_.end(),
                       [&](const auto& c) { return !c->closed && c->browser == browser; });
}

void BrowserBridge::loop() {
    while (true) {
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard guard(lock_);
            open = connections_;
        }
        std::vector<pollfd> fds{{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto& c : open) fds.push_back({c->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) accept();
        for (std::size_t i = 0; i < open.size(); ++i)
            if (fds[i + 2].revents) receive(open[i]);
    }
}

void BrowserBridge::accept() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const auto peer = BridgeWire::peerOf(fd);
    if (!peer || peer->uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    // A host that stops reading must not hold a request's sender for ever.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->browser = identify_ ? identify_(peer->pid) : std::nullopt;
    std::lock_guard guard(lock_);
    connections_.push_back(std::move(c));
}

void BrowserBridge::receive(const std::shared_ptr<Connection>& c) {
    const auto f = BridgeWire::readFrame(c->fd);
    if (f.status != BridgeWire::ReadStatus::message) return drop(c);
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(f.payload);
    } catch (const nlohmann::json::exception&) {
        return; // not an answer we could use; the request it belonged to times out
    }
    if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_number_integer()) return;
    const auto id = reply["id"].get<std::int64_t>();
    std::lock_guard guard(lock_);
    if (const auto it = c->pending.find(id); it != c->pending.end()) {
        it->second = f.payload;
        answered_.notify_all();
    }
}

void BrowserBridge::drop(const std::shared_ptr<Connection>& c) {
    std::lock_guard write(c->writeLock); // no request is being written to the descriptor as it closes
    std::lock_guard guard(lock_);
    c->closed = true;
    ::close(c->fd);
    std::erase(connections_, c);
    answered_.notify_all();
}

BrowserBridge::Answer BrowserBridge::ask(const std::string& browser, const std::string& request,
                                         double timeoutSeconds) {
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(request);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    if (!body.is_object()) return {};
    std::vector<std::pair<std::shared_ptr<Connection>, std::int64_t>> asked;
    {
        std::lock_guard guard(lock_);
        for (const auto& c : connections_) {
            if (c->closed || c->browser != browser) continue;
            const auto id = nextID_++;
            c->pending.emplace(id, std::nullopt);
            asked.emplace_back(c, id);
        }
    }
    if (asked.empty()) return {Answer::Kind::notConnected, {}};
    for (auto& [c, id] : asked) {
        body["id"] = id;
        std::lock_guard write(c->writeLock);
        if (!BridgeWire::writeFrame(c->fd, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
            std::lock_guard guard(lock_);
            c->pending.erase(id);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    std::unique_lock guard(lock_);
    const auto settled = [&] {
        return std::all_of(asked.begin(), asked.end(), [](const auto& a) {
            const auto it = a.first->pending.find(a.second);
            return a.first->closed || it == a.first->pending.end() || it->second.has_value();
        });
    };
    answered_.wait_until(guard, deadline, settled);
    Answer answer{Answer::Kind::timedOut, {}};
    for (auto& [c, id] : asked) {
        const auto it = c->pending.find(id);
        if (it == c->pending.end()) continue;
        if (it->second) answer.replies.push_back(std::move(*it->second));
        c->pending.erase(it);
    }
    if (!answer.replies.empty()) answer.kind = Answer::Kind::answered;
    return answer;
}

std::optional<std::string> BrowserBridge::browserOfHost(pid_t hostPid) {
    const auto parent = parentOf(hostPid);
    if (!parent) return std::nullopt;
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(*parent) + "/exe", ec);
    if (ec) return std::nullopt;
    const auto* known = browserForExecutable(exe.string());
    if (!known) return std::nullopt;
    return std::string(known->id);
}

BrowserBridge& BrowserBridge::shared() {
    static BrowserBridge bridge(BridgeWire::socketPath(BridgeWire::currentEnvironment()), browserOfHost);
    return bridge;
}

} // namespace sweeply
