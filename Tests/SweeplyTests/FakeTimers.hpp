#pragma once
#include <cmath>
#include <functional>
#include <vector>

#include "Base/TimerSource.hpp"

namespace sweeply {

// Timers driven by a clock the test advances; jobs due at the same instant fire in install order.
class FakeTimers : public TimerSource {
  public:
    double now = 0;

    void every(double seconds, std::function<void()> job) override {
        jobs_.push_back({now + seconds, seconds, std::move(job)});
    }
    void after(double seconds, std::function<void()> job) override {
        jobs_.push_back({now + seconds, 0, std::move(job)});
    }

    void advance(double seconds) {
        const double end = now + seconds;
        for (;;) {
            Job* next = nullptr;
            for (auto& j : jobs_)
                if (j.due <= end + 1e-9 && !j.done && (!next || j.due < next->due)) next = &j;
            if (!next) break;
            now = next->due;
            if (next->interval > 0)
                next->due += next->interval;
            else
                next->done = true;
            auto work = next->work; // the job may install more jobs
            work();
        }
        now = end;
    }

  private:
    struct Job {
        double due, interval;
        std::function<void()> work;
        bool done = false;
    };
    std::vector<Job> jobs_;
};

} // namespace sweeply
