#include "Browser/BrowserBridge.hpp"
#include "Base/Json.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/KnownBrowsers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace sweeply {

namespace fs = std::filesystem;

struct BrowserBridge::Connection {
    int fd = -1;
    std::optional<std::string> browser;
    std::mutex writeLock;
    std::map<std::int64_t, std::optional<std::string>> pending; // id → reply, guarded by the bridge's lock
    bool closed = false;
    // The frame being received; only the poll thread touches these.
    std::string header;
    std::string body;
    std::size_t want = 0;  // body bytes still to come
    bool skipping = false; // an oversized frame is read past, so the stream stays in step
    std::optional<std::chrono::steady_clock::time_point> frameStarted;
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

BrowserBridge::BrowserBridge(fs::path socketPath, Identify identify, double frameDeadlineSeconds)
    : path_(std::move(socketPath)), identify_(std::move(identify)),
      frameDeadline_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(frameDeadlineSeconds))) {}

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

std::optional<std::string> BrowserBridge::refusal(const std::string& browser) const {
    std::lock_guard guard(lock_);
    const auto it = refusals_.find(browser);
    if (it == refusals_.end()) return std::nullopt;
    return it->second;
}

void BrowserBridge::loop() {
    while (true) {
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard guard(lock_);
            open = connections_;
        }
        // Wake in time for the earliest frame deadline; a peer past it is dropped.
        const auto now = std::chrono::steady_clock::now();
        int timeout = -1;
        for (const auto& c : open) {
            if (!c->frameStarted) continue;
            const auto left = *c->frameStarted + frameDeadline_ - now;
            if (left <= std::chrono::steady_clock::duration::zero()) {
                drop(c);
                continue;
            }
            const auto ms = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        std::erase_if(open, [](const auto& c) { return c->closed; });
        std::vector<pollfd> fds{{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto& c : open) fds.push_back({c->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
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

// Takes what has arrived without waiting for the rest; a whole frame is delivered as it completes.
void BrowserBridge::receive(const std::shared_ptr<Connection>& c) {
    std::array<char, 256 * 1024> buf{};
    // A bounded share per wake-up, so one busy peer does not starve the others.
    for (int round = 0; round < 16; ++round) {
        const auto n = ::recv(c->fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return drop(c); // the host went away, or the connection broke
        std::string_view data(buf.data(), std::size_t(n));
        while (!data.empty()) {
            if (!c->frameStarted) c->frameStarted = std::chrono::steady_clock::now();
            if (c->header.size() < sizeof(std::uint32_t)) {
                const auto take = std::min(sizeof(std::uint32_t) - c->header.size(), data.size());
                c->header.append(data.substr(0, take));
                data.remove_prefix(take);
                if (c->header.size() < sizeof(std::uint32_t)) break;
                std::uint32_t size = 0;
                std::memcpy(&size, c->header.data(), sizeof size);
                c->want = size;
                c->skipping = size > BridgeWire::maxFromBrowser;
            } else {
                const auto take = std::min(c->want, data.size());
                if (!c->skipping) c->body.append(data.substr(0, take));
                c->want -= take;
                data.remove_prefix(take);
            }
            if (c->want > 0) continue;
            const bool refused = c->skipping;
            std::string payload = std::move(c->body);
            c->header.clear();
            c->body.clear();
            c->skipping = false;
            c->frameStarted.reset();
            if (refused) {
                refuse(c, "tooLarge");
            } else {
                // A host started by an earlier build (it runs until its browser ends) passes them on.
                deliver(c, BridgeWire::withLoneSurrogatesReplaced(std::move(payload)));
            }
        }
    }
}

void BrowserBridge::deliver(const std::shared_ptr<Connection>& c, const std::string& payload) {
    // Not an answer we could use: the request it belonged to times out.
    auto parsed = parseJson(payload);
    if (!parsed || !parsed->is_object()) return;
    auto& reply = *parsed;
    // The host refused the browser's message in our place.
    if (const auto it = reply.find(BridgeWire::refusedKey); it != reply.end() && !reply.contains("id"))
        return refuse(c, it->is_string() ? it->get<std::string>() : std::string("refused"));
    const auto id = jsonio::integerAt<std::int64_t>(reply, "id");
    if (!id) return;
    std::lock_guard guard(lock_);
    if (const auto it = c->pending.find(*id); it != c->pending.end()) {
        it->second = payload;
        if (c->browser) refusals_.erase(*c->browser);
        answered_.notify_all();
    }
}

// The answer that was refused cannot be told from the others by its id, so every request still open on the
// connection ends with the refusal as its error.
void BrowserBridge::refuse(const std::shared_ptr<Connection>& c, const std::string& why) {
    std::lock_guard guard(lock_);
    for (auto& [id, reply] : c->pending)
        if (!reply) reply = nlohmann::json{{"id", id}, {"error", std::string(answerRefused)}}.dump();
    if (c->browser) refusals_[*c->browser] = why;
    answered_.notify_all();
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
    auto parsed = parseJson(request);
    if (!parsed || !parsed->is_object()) return {};
    auto& body = *parsed;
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
