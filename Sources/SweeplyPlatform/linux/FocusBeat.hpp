#pragma once
// The rhythm every focus watch reports in: its state at once, each change when it is seen, and while a
// window has the focus the same state again every `beat` (every `awayBeat` while the user is away), as
// the screen-time clock counts in such steps. Used on the watch's own thread only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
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

} // namespace sweeply
