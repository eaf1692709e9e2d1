#include "Capture/ProxyEngineProcess.hpp"
#include "Base/AppLayout.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Json.hpp"
#include "Base/SpawnSetup.hpp"
#include "Capture/LineSplitter.hpp"
#include "ProcessHandle.hpp"

extern char** environ;

namespace sweeply {

std::string_view describe(ProxyEngineError) {
    return "The proxy engine is not installed beside Sweeply";
}

namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writes without raising SIGPIPE in the app when the engine has gone: the signal is held back on this
// thread and a SIGPIPE caused by this write is taken off again. False when not all was written.
bool writeQuietly(int fd, std::string_view data, bool wait) {
    sigset_t pipeSet, old, pendingBefore;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pendingBefore);
    bool ok = true, broken = false;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        broken = n < 0 && errno == EPIPE;
        ok = false;
        break;
    }
    if (broken && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec zero{};
        ::sigtimedwait(&pipeSet, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

std::string trimmed(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::string lastLine(std::string_view text) {
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) lf = text.size();
        if (lf > start) last = std::string(text.substr(start, lf - start));
        start = lf + 1;
    }
    return last;
}

} // namespace

// One started engine. The main thread owns `input`; the watcher thread owns the rest.
struct ProxyEngineProcess::Run {
    ProcessHandle process;
    int input = -1;
    int out = -1, err = -1;
    int wake = -1; // an eventfd: terminate() rouses the watcher so its stop clock starts
    std::atomic<bool> stopping{false};
    OnEvent onEvent;
    OnExit onExit;

    explicit Run(ProcessHandle p) : process(std::move(p)) {}
    ~Run() {
        closeFd(input);
        closeFd(out);
        closeFd(err);
        closeFd(wake);
    }
};

void ProxyEngineProcess::watch(std::shared_ptr<Run> run, std::weak_ptr<ProxyEngineProcess> owner,
                               std::shared_ptr<MainQueue> main, EngineStopTimes stop) {
    LineSplitter splitter;
    std::vector<char> buffer(64 * 1024);
    bool exited = false;
    int status = 0;
    std::optional<Clock::time_point> stopAt;
    bool termSent = false, killSent = false;
    const std::weak_ptr<Run> weakRun = run;

    while (run->out >= 0 || run->err >= 0 || !exited) {
        const bool stopping = run->stopping.load();
        if (stopping && !stopAt) stopAt = Clock::now();
        // A stopped engine has nothing left to report once it is collected.
        if (stopping && exited) break;

        int timeout = -1;
        if (stopAt && !exited && !killSent) {
            const auto next = termSent ? *stopAt + stop.term + stop.kill : *stopAt + stop.term;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = int(std::clamp<long long>(left, 0, INT_MAX));
        }
        pollfd fds[4];
        nfds_t n = 0;
        const int outAt = run->out >= 0 ? int(n) : -1;
        if (run->out >= 0) fds[n++] = {run->out, POLLIN, 0};
        const int errAt = run->err >= 0 ? int(n) : -1;
        if (run->err >= 0) fds[n++] = {run->err, POLLIN, 0};
        const int procAt = !exited ? int(n) : -1;
        if (!exited) fds[n++] = {run->process.descriptor(), POLLIN, 0};
        const int wakeAt = !stopping ? int(n) : -1;
        if (!stopping) fds[n++] = {run->wake, POLLIN, 0};

        const int ready = ::poll(fds, n, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (wakeAt >= 0 && fds[wakeAt].revents) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto r = ::read(run->wake, &count, sizeof count);
            }
            if (outAt >= 0 && fds[outAt].revents) {
                const ssize_t got = ::read(run->out, buffer.data(), buffer.size());
                if (got > 0) {
                    // Still drained after terminate(), so a writing engine never blocks on a full pipe.
                    auto lines = splitter.feed(std::string_view(buffer.data(), std::size_t(got)));
                    std::vector<ProxyEvent> events;
                    if (!run->stopping.load())
                        for (const auto& line : lines)
                            if (auto e = ProxyEvent::fromLine(line)) events.push_back(std::move(*e));
                    if (!events.empty())
                        main->post([owner, weakRun, events = std::move(events)] {
                            const auto self = owner.lock();
                            const auto r = weakRun.lock();
                            if (self && r) self->deliver(r, events);
                        });
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    closeFd(run->out); // bytes of an unfinished last line are dropped
                }
            }
            if (errAt >= 0 && fds[errAt].revents) {
                const ssize_t got = ::read(run->err, buffer.data(), buffer.size());
                if (got > 0) {
                    const auto text = trimmed(validUtf8(std::string_view(buffer.data(), std::size_t(got))));
                    if (!text.empty() && !run->stopping.load())
                        main->post([owner, weakRun, line = lastLine(text)] {
                            const auto self = owner.lock();
                            const auto r = weakRun.lock();
                            if (self && r && self->run_ == r) self->lastLog_ = line;
                        });
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    closeFd(run->err);
                }
            }
            if (procAt >= 0 && fds[procAt].revents) {
                status = run->process.reap().value_or(-1);
                exited = true;
            }
        }
        if (stopAt && !exited) {
            const auto now = Clock::now();
            if (!termSent && now >= *stopAt + stop.term) {
                run->process.signal(SIGTERM);
                termSent = true;
            }
            if (termSent && !killSent && now >= *stopAt + stop.term + stop.kill) {
                run->process.signal(SIGKILL);
                killSent = true;
            }
        }
    }
    closeFd(run->out);
    closeFd(run->err);
    if (!run->stopping.load())
        main->post([owner, weakRun, status] {
            const auto self = owner.lock();
            const auto r = weakRun.lock();
            if (self && r) self->ended(r, status);
        });
}

void ProxyEngineProcess::deliver(const std::shared_ptr<Run>& run, const std::vector<ProxyEvent>& events) {
    for (const auto& e : events) {
        // onEvent may terminate or relaunch; the rest of the batch then belongs to no current run.
        if (run_ != run) return;
        const auto onEvent = run->onEvent;
        if (onEvent) onEvent(e);
    }
}

void ProxyEngineProcess::ended(const std::shared_ptr<Run>& run, int status) {
    if (run_ != run) return;
    const std::string why = lastLog_.empty() ? "the engine exited (" + std::to_string(status) + ")" : lastLog_;
    const auto onExit = run->onExit;
    closeFd(run->input);
    run_.reset();
    if (onExit) onExit(why);
}

ProxyEngineProcess::ProxyEngineProcess(std::shared_ptr<MainQueue> main, std::string engineDir, EngineStopTimes stop)
    : main_(std::move(main)), engineDir_(std::move(engineDir)), stop_(stop) {}

std::shared_ptr<ProxyEngineProcess> ProxyEngineProcess::create(std::shared_ptr<MainQueue> main,
                                                               std::string engineDir, EngineStopTimes stop) {
    if (engineDir.empty()) engineDir = AppLayout::self().companions;
    return std::shared_ptr<ProxyEngineProcess>(new ProxyEngineProcess(std::move(main), std::move(engineDir), stop));
}

ProxyEngineProcess::~ProxyEngineProcess() {
    terminate();
}

std::optional<std::string> ProxyEngineProcess::binaryPath(const std::string& dir) {
    if (dir.empty()) return std::nullopt;
    const auto path = (std::filesystem::path(dir) / engineName).string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return std::nullopt;
    return path;
}

std::optional<std::string> ProxyEngineProcess::missingProgram() const {
    if (binaryPath(engineDir_)) return std::nullopt;
    return (std::filesystem::path(engineDir_) / engineName).string();
}

std::optional<std::string> ProxyEngineProcess::launch(OnEvent onEvent, OnExit onExit) {
    const auto path = binaryPath(engineDir_);
    if (!path) return std::string(describe(ProxyEngineError::missing));
    return launch(*path, std::move(onEvent), std::move(onExit));
}

namespace {

struct Pipe {
    int read = -1, write = -1;
    ~Pipe() {
        closeFd(read);
        closeFd(write);
    }
};

} // namespace

std::optional<std::string> ProxyEngineProcess::launch(const std::string& path, OnEvent onEvent, OnExit onExit) {
    terminate();
    lastLog_.clear();

    // Our ends are close-on-exec, so no other program started meanwhile holds one open.
    Pipe in, out, err;
    int fds[2];
    for (Pipe* p : {&in, &out, &err}) {
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
        p->read = fds[0];
        p->write = fds[1];
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return std::string(std::strerror(errno));

    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, in.read, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out.write, 1);
    ::posix_spawn_file_actions_adddup2(&setup.actions, err.write, 2);
    // Signals as a fresh program expects them, whatever the app blocks or ignores (SIGTERM must work).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &all);

    // No arguments: the private key and everything else reach the engine on its standard input only.
    std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    if (failed != 0) {
        int w = wake;
        closeFd(w);
        return std::string(std::strerror(failed));
    }
    // Our own unreaped child: its id cannot be reused before the pidfd is taken.
    int openErr = 0;
    auto handle = ProcessHandle::open(pid, &openErr);
    if (!handle) {
        ::kill(pid, SIGKILL);
        int w = wake;
        closeFd(w);
        ::waitpid(pid, nullptr, 0);
        return std::string(std::strerror(openErr));
    }

    auto run = std::make_shared<Run>(std::move(*handle));
    run->input = std::exchange(in.write, -1);
    ::fcntl(run->input, F_SETFL, ::fcntl(run->input, F_GETFL) | O_NONBLOCK);
    run->out = std::exchange(out.read, -1);
    run->err = std::exchange(err.read, -1);
    run->wake = wake;
    run->onEvent = std::move(onEvent);
    run->onExit = std::move(onExit);
    run_ = run;
    std::thread(&ProxyEngineProcess::watch, run, weak_from_this(), main_, stop_).detach();
    return std::nullopt;
}

void ProxyEngineProcess::send(const EngineCommand& command) {
    if (!run_ || run_->input < 0) return;
    writeQuietly(run_->input, command.line(), true);
}

void ProxyEngineProcess::terminate() {
    if (!run_) return;
    const auto run = std::exchange(run_, nullptr);
    if (run->input >= 0) {
        // One try: a hung engine with a full input pipe must not hold up the main thread.
        writeQuietly(run->input, EngineCommand{EngineCommand::Stop{}}.line(), false);
        closeFd(run->input);
    }
    run->stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(run->wake, &one, sizeof one);
}

} // namespace sweeply
