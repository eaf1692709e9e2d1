#include "App/SerialQueue.hpp"

#include <future>

namespace sweeply {

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void SerialQueue::wait() {
    std::promise<void> done;
    async([&] { done.set_value(); });
    done.get_future().wait();
}

void SerialQueue::loop() {
    while (true) {
        std::function<void()> next;
        {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [&] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
    }
}

} // namespace sweeply
