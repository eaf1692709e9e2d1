#include "Capture/ProxyHelperClient.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "Base/Json.hpp"

namespace sweeply {

HelperApproval helperApproval(bool unitInstalled, bool socketAnswers) {
    if (unitInstalled && socketAnswers) return HelperApproval::enabled;
    if (unitInstalled || socketAnswers) return HelperApproval::requiresApproval;
    return HelperApproval::unavailable;
}

namespace {

// Replies longer than this end the connection.
constexpr std::size_t maxReplyBytes = 65536;

using Reply = std::optional<HelperReply>; // absent: the connection failed before the reply

// A one-shot completion: the first of the reply, the connection's failure and the time-out decides; later
// deliveries do nothing. The completion runs on the main queue.
template <class T> class Once : public std::enable_shared_from_this<Once<T>> {
  public:
    static std::shared_ptr<Once> make(std::shared_ptr<MainQueue> main, std::function<void(T)> done,
                                      T onTimeout, std::chrono::milliseconds after) {
        auto once = std::shared_ptr<Once>(new Once(std::move(main), std::move(done)));
        // The waiting thread ends as soon as the call is decided.
        std::thread([once, onTimeout = std::move(onTimeout), after] {
            {
                std::unique_lock lock(once->mutex_);
                once->decided_.wait_for(lock, after, [&] { return !once->done_; });
            }
            once->deliver(onTimeout);
        }).detach();
        return once;
    }

    void deliver(T value) {
        std::function<void(T)> done;
        {
            std::lock_guard lock(mutex_);
            done = std::exchange(done_, nullptr);
        }
        if (!done) return;
        decided_.notify_all();
        main_->post([done = std::move(done), value = std::move(value)] { done(value); });
    }

  private:
    Once(std::shared_ptr<MainQueue> main, std::function<void(T)> done)
        : main_(std::move(main)), done_(std::move(done)) {}

    std::shared_ptr<MainQueue> main_;
    std::mutex mutex_;
    std::condition_variable decided_;
    std::function<void(T)> done_;
};

} // namespace

// One connection to the helper and the calls waiting on it, oldest first.
struct ProxyHelperClient::Link {
    int fd = -1;
    std::mutex mutex;
    std::deque<std::function<void(Reply)>> waiting;
    bool closed = false;
    bool ours = false; // closed by the client itself: no interruption to report

    ~Link() {
        if (fd >= 0) ::close(fd);
    }
};

struct ProxyHelperClient::State {
    std::shared_ptr<MainQueue> main;
    HelperClientOptions options;
    std::mutex mutex; // guards link
    std::shared_ptr<Link> link;
    std::function<void()> onInterrupted; // main thread only
};

namespace {

using State = ProxyHelperClient::State;
using Link = ProxyHelperClient::Link;

// A connected socket to a helper we may believe: its folder belongs to owner and nobody else can write
// there (so nobody else can have put the socket there), and owner is who listens on it. -1 otherwise.
int connectTrusted(const HelperClientOptions& o) {
    const auto folder = std::filesystem::path(o.socketPath).parent_path();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != o.owner ||
        (st.st_mode & (S_IWGRP | S_IWOTH)))
        return -1;
    if (::lstat(o.socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (o.socketPath.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, o.socketPath.c_str(), o.socketPath.size() + 1);
    // Not blocking: a helper whose backlog is full counts as not answering rather than holding us up.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.uid != o.owner) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads replies until the connection ends, then fails the calls still waiting and, when the helper ended
// it, reports the interruption on the main thread.
void readReplies(std::shared_ptr<Link> link, std::weak_ptr<State> weakState, std::shared_ptr<MainQueue> main) {
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(link->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, std::size_t(n));
        bool broken = false;
        for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
            auto reply = decodeJson<HelperReply>(std::string_view(pending).substr(0, lf));
            pending.erase(0, lf + 1);
            std::function<void(Reply)> waiter;
            {
                std::lock_guard lock(link->mutex);
                if (link->waiting.empty()) {
                    broken = true; // an answer nobody asked for: the stream is out of step
                    break;
                }
                waiter = std::move(link->waiting.front());
                link->waiting.pop_front();
            }
            if (!reply) {
                broken = true;
                waiter(std::nullopt);
                break;
            }
            waiter(std::move(reply));
        }
        if (broken || pending.size() > maxReplyBytes) break;
    }
    std::deque<std::function<void(Reply)>> left;
    bool ours = false;
    {
        std::lock_guard lock(link->mutex);
        link->closed = true;
        ours = link->ours;
        left.swap(link->waiting);
    }
    ::shutdown(link->fd, SHUT_RDWR);
    for (auto& waiter : left) waiter(std::nullopt);
    if (auto state = weakState.lock()) {
        std::lock_guard lock(state->mutex);
        if (state->link == link) state->link.reset(); // the next call connects anew
    }
    if (!ours)
        main->post([weakState] {
            if (auto state = weakState.lock())
                if (auto onInterrupted = state->onInterrupted) onInterrupted();
        });
}

// The live connection, made when there is none; absent when the helper cannot be reached or believed.
std::shared_ptr<Link> currentLink(const std::shared_ptr<State>& state) {
    std::lock_guard lock(state->mutex);
    if (state->link) return state->link;
    const int fd = connectTrusted(state->options);
    if (fd < 0) return nullptr;
    auto link = std::make_shared<Link>();
    link->fd = fd;
    state->link = link;
    std::thread(readReplies, link, std::weak_ptr<State>(state), state->main).detach();
    return link;
}

// Sends one request; `onReply` gets its reply, or nothing when the connection fails first. False when no
// connection could be had, and then onReply is not called.
bool call(const std::shared_ptr<State>& state, const HelperRequest& request, std::function<void(Reply)> onReply) {
    const auto link = currentLink(state);
    if (!link) return false;
    const auto line = encodeRecord(request) + "\n";
    {
        std::lock_guard lock(link->mutex);
        if (link->closed) {
            onReply(std::nullopt);
            return true;
        }
        link->waiting.push_back(std::move(onReply));
        const auto sent = ::send(link->fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(line.size())) return true;
    }
    // The reader then fails every waiting call, this one included.
    ::shutdown(link->fd, SHUT_RDWR);
    return true;
}

void plainCall(const std::shared_ptr<State>& state, const HelperRequest& request, ProxyHelping::Done done) {
    using Text = std::optional<std::string>;
    auto once = Once<Text>::make(state->main, std::move(done), std::string(helperNoAnswer), state->options.timeout);
    // Only enable's reply carries a refusal; any reply to disable means the settings are back.
    const bool refusable = request.call == HelperCall::enable;
    const bool sent = call(state, request, [once, refusable](Reply reply) {
        if (!reply)
            once->deliver(std::string(helperConnectionLost));
        else
            once->deliver(refusable ? reply->error : std::nullopt);
    });
    if (!sent) once->deliver(std::string(helperNotAvailable));
}

} // namespace

ProxyHelperClient::ProxyHelperClient(std::shared_ptr<MainQueue> main, HelperClientOptions options)
    : state_(std::make_shared<State>()) {
    state_->main = std::move(main);
    state_->options = std::move(options);
}

ProxyHelperClient::~ProxyHelperClient() {
    std::lock_guard lock(state_->mutex);
    if (const auto link = std::exchange(state_->link, nullptr)) {
        {
            std::lock_guard linkLock(link->mutex);
            link->ours = true;
        }
        ::shutdown(link->fd, SHUT_RDWR);
    }
}

HelperApproval ProxyHelperClient::approval() const {
    bool installed = false;
    for (const auto& dir : state_->options.unitDirs) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(dir) / ProxyHelperIDs::unitName, ec)) {
            installed = true;
            break;
        }
    }
    bool answers = false;
    {
        std::lock_guard lock(state_->mutex);
        answers = state_->link != nullptr;
    }
    if (!answers) {
        const int fd = connectTrusted(state_->options);
        answers = fd >= 0;
        if (fd >= 0) ::close(fd);
    }
    return helperApproval(installed, answers);
}

std::optional<std::string> ProxyHelperClient::registerHelper() {
    // Installing a system service takes an administrator; the app cannot do it on its own.
    return "Sweeply's helper is installed by an administrator: systemctl enable --now " +
           std::string(ProxyHelperIDs::unitName);
}

void ProxyHelperClient::enable(std::int64_t port, Done done) {
    std::weak_ptr<State> weak = state_;
    plainCall(state_, HelperRequest{.call = HelperCall::enable, .host = "127.0.0.1", .port = port},
              [weak, done = std::move(done)](std::optional<std::string> error) {
                  const auto state = weak.lock();
                  if (!state || error != std::optional<std::string>(helperNoAnswer)) return done(std::move(error));
                  // A helper that may have switched the proxy without answering is asked to put it back.
                  plainCall(state, HelperRequest{.call = HelperCall::disable},
                            [done](std::optional<std::string>) { done(std::string(helperNoAnswer)); });
              });
}

void ProxyHelperClient::disable(Done done) {
    plainCall(state_, HelperRequest{.call = HelperCall::disable}, std::move(done));
}

void ProxyHelperClient::status(StatusDone done) {
    using Result = std::optional<HelperStatus>;
    if (approval() != HelperApproval::enabled) {
        state_->main->post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    auto once = Once<Result>::make(state_->main, std::move(done), std::nullopt, state_->options.timeout);
    const bool sent = call(state_, HelperRequest{.call = HelperCall::status}, [once](Reply reply) {
        if (!reply || !reply->applied || !reply->tampered)
            once->deliver(std::nullopt);
        else
            once->deliver(HelperStatus{*reply->applied, *reply->tampered});
    });
    if (!sent) once->deliver(std::nullopt);
}

void ProxyHelperClient::setOnInterrupted(std::function<void()> handler) {
    state_->onInterrupted = std::move(handler);
}

const std::function<void()>& ProxyHelperClient::onInterrupted() const {
    return state_->onInterrupted;
}

} // namespace sweeply
