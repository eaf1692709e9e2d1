#pragma once
// The rhythm every focus watch reports in: its state at once, each change when it is seen, and while a
// window has the focus the same state again every `beat` (every `awayBeat` while the user is away), as
// the screen-time clock counts in such steps. Used on the watch's own thread only.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <utility>

#include "WindowServer.hpp"

namespace sweeply {

class FocusBeat {
  public:
    using Clock = std::chrono::steady_clock;

    FocusBeat(std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
              std::function<void(const FocusChange&)> report)
        : beat_(beat), awayBeat_(awayBeat), report_(std::move(report)) {}

    // The state the watch starts from, before its thread runs; reported by `start`.
    void begin(FocusChange state) { state_ = std::move(state); }
    void start() { send(Clock::now()); }
    // Reports `next` when it differs from the last report, or when a beat is due.
    void offer(const FocusChange& next) {
        const auto now = Clock::now();
        if (next == state_ && !(state_.focus && now >= due_)) return;
        state_ = next;
        send(now);
    }
    // How long the watch may sleep, for poll(): until the next beat, or as long as it likes (-1) while no
    // window has the focus.
    int timeoutMs() const {
        if (!state_.focus) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - Clock::now()).count();
        return int(std::max<std::int64_t>(0, left));
    }
    const FocusChange& reported() const { return state_; }

  private:
    void send(Clock::time_point now) {
        report_(state_);
        due_ = now + (state_.active ? beat_ : awayBeat_);
    }

    std::chrono::milliseconds beat_, awayBeat_;
    std::function<void(const FocusChange&)> report_;
    FocusChange state_;
    Clock::time_point due_;
};

// The thread a focus watch follows its source on, sleeping in poll() between events and beats, and the
// descriptor that wakes it to end. The watch calls `stop` first as it goes, before anything its loop uses.
class FocusWatchThread {
  public:
    FocusWatchThread(std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                     std::function<void(const FocusChange&)> report)
        : beat_(beat, awayBeat, std::move(report)) {}
    ~FocusWatchThread() {
        stop();
        if (wake_ >= 0) ::close(wake_);
    }
    FocusWatchThread(const FocusWatchThread&) = delete;
    FocusWatchThread& operator=(const FocusWatchThread&) = delete;

    // False when the wake-up descriptor cannot be had.
    bool open() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return wake_ >= 0;
    }
    // Reports `state`, the one the watch starts from, on the new thread, then runs `loop` there until it
    // returns.
    void start(FocusChange state, std::function<void()> loop) {
        beat_.begin(std::move(state));
        thread_ = std::thread([this, loop = std::move(loop)] {
            beat_.start();
            loop();
        });
    }
    // Wakes the thread and waits for its loop to return.
    void stop() {
        if (!thread_.joinable()) return;
        stopAsked_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }

    // On the thread: sleeps until one of `fds` is ready, `stop` is called or a beat is due. False when
    // poll() failed; an interrupted sleep is a wake-up with nothing ready.
    bool wait(std::span<pollfd> fds) {
        pollfd all[4];
        const std::size_t n = std::min(fds.size(), std::size(all) - 1);
        std::copy_n(fds.begin(), n, all);
        all[n] = {wake_, POLLIN, 0};
        const int ready = ::poll(all, nfds_t(n + 1), beat_.timeoutMs());
        if (ready < 0) {
            for (auto& fd : all) fd.revents = 0;
            if (errno != EINTR) return false;
        }
        std::copy_n(all, n, fds.begin());
        stopping_ = all[n].revents != 0;
        return true;
    }
    // On the thread: whether the last `wait` was ended by `stop`.
    bool stopping() const { return stopping_; }
    // On the thread, between reads that may not return to `wait` soon (a flood): whether `stop` was called.
    bool stopAsked() const { return stopAsked_; }
    // Readable once `stop` was called, for reads that sleep outside `wait`.
    int wakeFd() const { return wake_; }
    FocusBeat& beat() { return beat_; }

  private:
    FocusBeat beat_;
    int wake_ = -1;
    bool stopping_ = false;
    std::atomic<bool> stopAsked_{false};
    std::thread thread_;
};

} // namespace sweeply
