#include "Capture/ProxyHelperClient.hpp"
#include "Base/AppLayout.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "Base/Json.hpp"
#include "Capture/MissingProgram.hpp"
#include "Model/Shell.hpp"

namespace sweeply {

HelperApproval helperApproval(bool desktopProxy, bool unitInstalled, bool socketAnswers) {
    if (!desktopProxy) return HelperApproval::unavailable;
    if (socketAnswers) return HelperApproval::enabled;
    return unitInstalled ? HelperApproval::requiresApproval : HelperApproval::notRegistered;
}

std::string HelperClientOptions::defaultUnitDir() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/systemd/user";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.config/systemd/user";
    return {};
}

std::string HelperClientOptions::besideApp(std::string_view name) {
    return name.empty() ? AppLayout::self().program : AppLayout::companion(name);
}

bool HelperClientOptions::userSystemdRuns() {
    // The user manager's private socket exists exactly while it runs.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && runtime[0] == '/' &&
           ::stat((std::string(runtime) + "/systemd/private").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool HelperClientOptions::desktopProxySettings() {
    // GNOME's schema where GSettings looks for schemas, or KDE's file or session.
    std::vector<std::string> dataDirs;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && home[0] == '/') dataDirs.emplace_back(home);
    else if (const char* h = std::getenv("HOME"); h && h[0] == '/') dataDirs.push_back(std::string(h) + "/.local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= list.size();) {
        auto colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        if (colon > start) dataDirs.push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    std::error_code ec;
    std::vector<std::string> moduleDirs;
    for (const char* name : {"GIO_MODULE_DIR", "GIO_EXTRA_MODULES"})
        if (const char* v = std::getenv(name); v && *v) moduleDirs.emplace_back(v);
    if (!std::getenv("GIO_MODULE_DIR")) {
        // GIO's own folder, wherever the distribution puts it.
        for (const char* dir : {"/usr/lib64/gio/modules", "/usr/lib/gio/modules"}) moduleDirs.emplace_back(dir);
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ec))
            moduleDirs.push_back((entry.path() / "gio/modules").string());
    }
    const char* backend = std::getenv("GSETTINGS_BACKEND");
    if (persistentGSettings(backend ? backend : "", moduleDirs))
        for (const auto& dir : dataDirs)
            if (std::filesystem::exists(dir + "/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml", ec)) return true;
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP"); desktop && std::strstr(desktop, "KDE")) return true;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::exists(std::string(config) + "/kioslaverc", ec);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::exists(std::string(home) + "/.config/kioslaverc", ec);
    return false;
}

bool HelperClientOptions::persistentGSettings(std::string_view backend, const std::vector<std::string>& moduleDirs) {
    if (backend == "keyfile") return true;
    if (!backend.empty() && backend != "dconf") return false;
    std::error_code ec;
    for (const auto& list : moduleDirs)
        for (std::size_t start = 0; start < list.size();) {
            auto colon = list.find(':', start);
            if (colon == std::string::npos) colon = list.size();
            if (colon > start && std::filesystem::exists(list.substr(start, colon - start) + "/libdconfsettings.so", ec))
                return true;
            start = colon + 1;
        }
    return false;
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
    std::mutex mutex; // guards link, failures, retryAt and refusal
    std::shared_ptr<Link> link;
    int failures = 0; // connections in a row that failed or ended before any reply
    std::chrono::steady_clock::time_point retryAt{};
    std::optional<std::string> refusal; // the reason the helper last gave for turning the app away
    std::function<void()> onInterrupted; // main thread only
    // The completions waiting on the start under way, if any (main thread only).
    std::optional<std::vector<std::function<void()>>> starting;
};

namespace {

using State = ProxyHelperClient::State;
using Link = ProxyHelperClient::Link;

// One more failed connection; from the second in a row on, the next waits. Called with state->mutex held.
void noteFailure(State& state) {
    ++state.failures;
    if (state.failures < 2) return; // a helper that restarted is reached again at once
    auto wait = state.options.firstBackoff;
    for (int i = 2; i < state.failures && wait < state.options.maxBackoff; ++i) wait *= 2;
    state.retryAt = state.options.now() + std::min(wait, state.options.maxBackoff);
}

// A helper that answers again (just started) is reached at once, without the wait that the failures
// before it began.
void forgetFailures(State& state) {
    std::lock_guard lock(state.mutex);
    state.failures = 0;
}

// A connected socket to a helper we may believe: its folder belongs to owner and nobody else can write
// there (so nobody else can have put the socket there), and owner is who listens on it. -1 otherwise.
int connectTrusted(const HelperClientOptions& o, pid_t* peer = nullptr) {
    if (o.socketPath.empty()) return -1;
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
    if (peer) *peer = cred.pid;
    return fd;
}

bool unitInstalled(const HelperClientOptions& o) {
    std::error_code ec;
    return !o.unitDir.empty() &&
           std::filesystem::is_regular_file(std::filesystem::path(o.unitDir) / ProxyHelperIDs::unitName, ec);
}

bool answers(const HelperClientOptions& o) {
    const int fd = connectTrusted(o);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Reads replies until the connection ends, then fails the calls still waiting and, when the helper ended
// it, reports the interruption on the main thread.
void readReplies(std::shared_ptr<Link> link, std::weak_ptr<State> weakState, std::shared_ptr<MainQueue> main) {
    std::string pending;
    char buf[4096];
    bool answered = false;
    Reply refused; // the refusal line, handed to the calls still waiting
    for (;;) {
        const ssize_t n = ::recv(link->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, std::size_t(n));
        bool broken = false;
        for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
            auto reply = decodeJson<HelperReply>(std::string_view(pending).substr(0, lf));
            pending.erase(0, lf + 1);
            // Turned away (at once, or at a call): the reason is kept and every waiting call gets it.
            if (reply && reply->refused) {
                refused = reply;
                if (auto state = weakState.lock()) {
                    std::lock_guard lock(state->mutex);
                    state->refusal = reply->refused;
                    // Gone before the waiting calls hear of it, so that they see the helper refusing.
                    if (state->link == link) state->link.reset();
                }
                broken = true;
                break;
            }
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
            if (!answered) {
                answered = true;
                if (auto state = weakState.lock()) {
                    std::lock_guard lock(state->mutex);
                    state->failures = 0;
                    state->refusal.reset();
                }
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
    // The state first: a call made once its caller learns of the loss connects anew (or waits out the
    // back-off this failure starts) rather than finding the dead link.
    if (auto state = weakState.lock()) {
        std::lock_guard lock(state->mutex);
        if (state->link == link) state->link.reset(); // the next call connects anew
        // Ended before any answer: the helper turned the app away, or died with it.
        if (!answered && !ours) noteFailure(*state);
    }
    for (auto& waiter : left) waiter(refused);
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
    if (state->failures >= 2 && state->options.now() < state->retryAt) return nullptr;
    const int fd = connectTrusted(state->options);
    if (fd < 0) {
        noteFailure(*state);
        return nullptr;
    }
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
        else if (reply->refused)
            once->deliver(helperRefused(*reply->refused));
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
    const auto& o = state_->options;
    bool linked = false;
    {
        std::lock_guard lock(state_->mutex);
        linked = state_->link != nullptr;
    }
    const auto approval = helperApproval(o.desktopProxy(), unitInstalled(o), linked || answers(o));
    std::lock_guard lock(state_->mutex);
    // A helper that no longer answers turns nobody away; a refusal counts until a call is answered.
    if (approval != HelperApproval::enabled) state_->refusal.reset();
    if (approval == HelperApproval::enabled && !linked && state_->refusal) return HelperApproval::refusing;
    return approval;
}

std::optional<std::string> ProxyHelperClient::refusal() const {
    std::lock_guard lock(state_->mutex);
    return state_->refusal;
}

namespace {

// A path in a unit's command line: quoted, with systemd's specifiers and variables kept literal.
std::string unitQuoted(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    const auto tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// systemctl --user with args; absent on success, else what it said.
std::optional<std::string> systemctl(const HelperClientOptions& o, std::vector<std::string> args) {
    args.insert(args.begin(), {o.systemctl, "--user"});
    std::optional<Environment> env; // inherited: the user manager is found through it
    const auto r = Shell::run(args, env, 30);
    if (!r) return "systemctl could not be started";
    if (r->status == 0) return std::nullopt;
    auto why = r->err.empty() ? r->out : r->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return why.empty() ? "systemctl failed" : why;
}

// Starts the helper in a session of its own, not as our child: it outlives the app, as the unit would.
bool startDetached(const HelperClientOptions& o) {
    std::vector<std::string> argv{o.helperProgram, "--app", o.appProgram};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t first = ::fork();
    if (first < 0) return false;
    if (first == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A helper just started opens its socket a moment later: asked too early it would count as not running.
bool answersWithin(const HelperClientOptions& o, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!answers(o)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Starts the installed helper: through the user's systemd, else detached. Absent on success.
std::optional<std::string> startHelper(const HelperClientOptions& o) {
    if (o.userSystemd()) {
        if (auto error = systemctl(o, {"start", std::string(ProxyHelperIDs::unitName)}))
            return "Couldn't start Sweeply's helper: " + *error;
    } else if (!startDetached(o)) {
        return "Couldn't start Sweeply's helper.";
    }
    answersWithin(o, o.startWait);
    return std::nullopt;
}

} // namespace

void ProxyHelperClient::startInstalled(std::function<void()> done) {
    // Asked again meanwhile (at launch, then by a call that found the helper gone), one start serves both.
    if (state_->starting) {
        state_->starting->push_back(std::move(done));
        return;
    }
    state_->starting.emplace().push_back(std::move(done));
    // systemctl and the wait take a while: off the main thread.
    std::thread([o = state_->options, main = state_->main, weak = std::weak_ptr<State>(state_)] {
        // A program that cannot run would only be waited for in vain.
        if (o.desktopProxy() && unitInstalled(o) && !answers(o) &&
            ::access(o.helperProgram.c_str(), X_OK) == 0)
            startHelper(o);
        if (const auto state = weak.lock(); state && answers(o)) forgetFailures(*state);
        main->post([weak] {
            const auto state = weak.lock();
            if (!state || !state->starting) return;
            const auto waiting = std::exchange(state->starting, std::nullopt);
            for (const auto& done : *waiting)
                if (done) done();
        });
    }).detach();
}

bool ProxyHelperClient::settingsSetAside() const {
    std::error_code ec;
    const auto& file = state_->options.savedFile;
    return !file.empty() && std::filesystem::exists(file, ec);
}

std::optional<std::string> ProxyHelperClient::missingProgram() const {
    const auto& program = state_->options.helperProgram;
    if (!program.empty() && ::access(program.c_str(), X_OK) == 0) return std::nullopt;
    return program;
}

std::optional<std::string> ProxyHelperClient::registerHelper() {
    const auto& o = state_->options;
    if (!o.desktopProxy()) return "This desktop has no proxy settings for Sweeply's helper to switch.";
    if (::access(o.helperProgram.c_str(), X_OK) != 0)
        return missingProgramText(MissingProgram::helper, o.helperProgram);
    if (o.unitDir.empty() || o.socketPath.empty()) return "Sweeply's helper needs a user session (XDG_RUNTIME_DIR and HOME).";
    std::error_code ec;
    std::filesystem::create_directories(o.unitDir, ec);
    const auto unit = (std::filesystem::path(o.unitDir) / ProxyHelperIDs::unitName).string();
    const std::string text = "[Unit]\n"
                             "Description=Sweeply proxy-settings helper\n"
                             "\n"
                             "[Service]\n"
                             "Type=simple\n"
                             "ExecStart=" + unitQuoted(o.helperProgram) + " --app " + unitQuoted(o.appProgram) + "\n"
                             "Restart=on-failure\n"
                             "RestartSec=2\n"
                             "\n"
                             "[Install]\n"
                             "WantedBy=default.target\n";
    if (!writeFileAtomically(unit, text)) return "Couldn't write Sweeply's helper service at " + unit;
    if (o.userSystemd()) {
        if (auto error = systemctl(o, {"daemon-reload"})) return "Couldn't install Sweeply's helper: " + *error;
        if (auto error = systemctl(o, {"enable", "--now", std::string(ProxyHelperIDs::unitName)}))
            return "Couldn't start Sweeply's helper: " + *error;
    } else if (!startDetached(o)) {
        return "Couldn't start Sweeply's helper.";
    }
    if (answersWithin(o, o.startWait)) forgetFailures(*state_);
    return std::nullopt;
}

std::optional<std::string> ProxyHelperClient::unregisterHelper() {
    const auto& o = state_->options;
    const auto unit = std::filesystem::path(o.unitDir) / ProxyHelperIDs::unitName;
    std::optional<std::string> error;
    if (o.userSystemd()) {
        error = systemctl(o, {"disable", "--now", std::string(ProxyHelperIDs::unitName)});
    } else {
        // A detached helper: the one serving our socket, when it runs the helper program.
        pid_t peer = 0;
        const int fd = connectTrusted(o, &peer);
        if (fd >= 0) {
            struct stat running {}, program{};
            if (::stat(("/proc/" + std::to_string(peer) + "/exe").c_str(), &running) == 0 &&
                ::stat(o.helperProgram.c_str(), &program) == 0 && running.st_dev == program.st_dev &&
                running.st_ino == program.st_ino)
                ::kill(peer, SIGTERM); // it restores the settings before it ends
            ::close(fd);
        }
    }
    std::error_code ec;
    std::filesystem::remove(unit, ec);
    if (ec) return "Couldn't remove " + unit.string();
    if (o.userSystemd()) systemctl(o, {"daemon-reload"});
    return error;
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
    // A refusing helper is asked too (within the back-off): how else would it be seen to accept again.
    if (const auto a = approval(); a != HelperApproval::enabled && a != HelperApproval::refusing) {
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
