#pragma once
// What a focus watch (WindowServer::watchFocus) reported, read from the test's thread.
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "WindowServer.hpp"

namespace sweeply::testing {

class FocusReports {
  public:
    std::function<void(const FocusChange&)> sink() {
        return [this](const FocusChange& c) {
            std::lock_guard hold(lock_);
            seen_.push_back(c);
            thread_ = ::gettid();
        };
    }
    std::vector<FocusChange> all() {
        std::lock_guard hold(lock_);
        return seen_;
    }
    std::optional<FocusChange> last() {
        std::lock_guard hold(lock_);
        return seen_.empty() ? std::nullopt : std::optional(seen_.back());
    }
    // The reporting thread's entry under /proc, gone once the thread ended.
    std::string task() {
        std::lock_guard hold(lock_);
        return "/proc/self/task/" + std::to_string(thread_);
    }

  private:
    std::mutex lock_;
    std::vector<FocusChange> seen_;
    pid_t thread_ = 0;
};

} // namespace sweeply::testing
