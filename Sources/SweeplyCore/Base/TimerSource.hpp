#pragma once
#include <functional>

namespace sweeply {

// Where the runtime's periodic and delayed jobs are scheduled; the app uses Qt timers on the main
// thread, tests a source they advance by hand.
class TimerSource {
  public:
    virtual ~TimerSource() = default;
    // First firing one interval from now, then every interval, forever.
    virtual void every(double seconds, std::function<void()> job) = 0;
    // Once, after the delay.
    virtual void after(double seconds, std::function<void()> job) = 0;
};

} // namespace sweeply
