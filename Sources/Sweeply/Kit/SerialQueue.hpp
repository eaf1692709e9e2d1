#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sweeply {

// One background thread that runs work in arrival order, one item at a time. Work still queued when the
// queue is destroyed runs first.
class SerialQueue {
  public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs `work` on the queue every `interval` from now, in turn with the other work, until the queue
    // ends: a timer that wakes no other thread.
    void every(std::chrono::milliseconds interval, std::function<void()> work);
    // Waits until everything queued before this call has run.
    void wait();

  private:
    void loop();

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
    struct Repeat {
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
        std::function<void()> work;
    };
    std::vector<Repeat> repeats_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace sweeply
