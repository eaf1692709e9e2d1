#pragma once
#include "Base/MainQueue.hpp"

namespace sweeply {

// Posts work to the Qt event loop of the main thread; safe to call from any thread.
class QtMainQueue : public MainQueue {
  public:
    void post(std::function<void()> work) override;
};

} // namespace sweeply
