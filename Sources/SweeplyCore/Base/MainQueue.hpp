#pragma once
#include <deque>
#include <functional>
#include <mutex>

namespace sweeply {

// Work done off the main thread returns through post(); the app posts with Qt.
class MainQueue {
  public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

// A queue that tests drain by hand, so the order of returns is theirs to choose.
class ManualQueue : public MainQueue {
  public:
    void post(std::function<void()> work) override;
    // Runs posted work, including work posted while draining, until none is left; returns how many ran.
    std::size_t drain();
    std::size_t pending() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

} // namespace sweeply
