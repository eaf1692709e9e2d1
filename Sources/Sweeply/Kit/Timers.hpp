#pragma once
#include <functional>

#include "Base/TimerSource.hpp"

namespace sweeply {

class QtTimerSource : public TimerSource {
  public:
    void every(double seconds, std::function<void()> job) override;
    void after(double seconds, std::function<void()> job) override;
};

} // namespace sweeply
