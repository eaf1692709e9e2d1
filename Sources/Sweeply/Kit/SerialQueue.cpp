#include "Kit/SerialQueue.hpp"

#include <algorithm>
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

void SerialQueue::every(std::chrono::milliseconds interval, std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        repeats_.push_back({interval, std::chrono::steady_clock::now() + interval, std::move(work)});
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
            while (!next) {
                if (!work_.empty()) {
                    next = std::move(work_.front());
                    work_.pop_front();
                    break;
                }
                if (stopping_) return;
                if (repeats_.empty()) {
                    ready_.wait(guard);
                    continue;
                }
                auto soonest = std::min_element(repeats_.begin(), repeats_.end(),
                                                [](const Repeat& a, const Repeat& b) { return a.due < b.due; });
                const auto now = std::chrono::steady_clock::now();
                if (now < soonest->due) {
                    ready_.wait_until(guard, soonest->due);
                    continue;
                }
                // A turn missed while other work ran is not made up for.
                soonest->due = std::max(soonest->due + soonest->interval, now);
                next = soonest->work;
            }
        }
        next();
    }
}

} // namespace sweeply
