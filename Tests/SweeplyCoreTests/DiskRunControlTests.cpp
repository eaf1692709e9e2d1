#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Disk/DiskRunControl.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

// Collects reports from the executor's thread and lets the test wait for one to arrive.
class Recorder {
  public:
    DiskRunControl::Reporter reporter() {
        return [this](const DiskProgress& p) {
            std::lock_guard lock(mutex_);
            events_.push_back(p);
            cond_.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    }
    std::vector<DiskProgress> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<DiskProgress> events_;
};

const std::vector<DiskProgress> heldOnce{DiskProgress::holding(true), DiskProgress::holding(false)};

} // namespace

TEST(DiskRunControl, checkpointWithoutPausePassesSilently) {
    DiskRunControl control;
    Recorder rec;
    control.setReport(rec.reporter());
    EXPECT_TRUE(control.proceed());

    control.stop();
    EXPECT_FALSE(control.proceed());
    control.pause();
    EXPECT_FALSE(control.proceed()); // stopped wins over paused, without a holding report
    control.reset();
    EXPECT_TRUE(control.proceed());

    control.pause();
    control.resume();
    EXPECT_TRUE(control.proceed());
    EXPECT_TRUE(rec.events().empty());

    control.setReport(nullptr); // reporting nowhere is allowed
    EXPECT_TRUE(control.proceed());
}

TEST(DiskRunControl, pausedCheckpointBlocksUntilResumeOrStop) {
    struct Case {
        const char* name;
        void (DiskRunControl::*release)();
        bool proceeds;
    };
    const Case cases[] = {
        {"resume", &DiskRunControl::resume, true},
        {"stop", &DiskRunControl::stop, false},
    };
    for (const auto& c : cases) {
        DiskRunControl control;
        Recorder rec;
        control.setReport(rec.reporter());
        control.pause();
        auto checkpoint = std::async(std::launch::async, [&] { return control.proceed(); });
        ASSERT_TRUE(rec.waitFor(1)) << c.name;
        EXPECT_EQ(checkpoint.wait_for(20ms), std::future_status::timeout) << c.name;
        EXPECT_EQ(rec.events(), std::vector{DiskProgress::holding(true)}) << c.name;

        (control.*c.release)();
        EXPECT_EQ(checkpoint.get(), c.proceeds) << c.name;
        EXPECT_EQ(rec.events(), heldOnce) << c.name;
    }
}

TEST(DiskRunControl, closingReportGoesToTheLatestReporter) {
    DiskRunControl control;
    Recorder first, second;
    control.setReport(first.reporter());
    control.pause();
    auto checkpoint = std::async(std::launch::async, [&] { return control.proceed(); });
    ASSERT_TRUE(first.waitFor(1));
    control.setReport(second.reporter());
    control.resume();
    EXPECT_TRUE(checkpoint.get());
    EXPECT_EQ(first.events(), std::vector{DiskProgress::holding(true)});
    EXPECT_EQ(second.events(), std::vector{DiskProgress::holding(false)});
}

TEST(DiskRunControl, reporterMayCallBackIntoTheControl) {
    DiskRunControl control;
    std::vector<DiskProgress> seen;
    control.setReport([&](const DiskProgress& p) {
        seen.push_back(p);
        // Would deadlock if the lock were held while reporting.
        (void)control.report();
        if (p == DiskProgress::holding(true)) control.resume();
    });
    control.pause();
    EXPECT_TRUE(control.proceed());
    EXPECT_EQ(seen, heldOnce);
}

TEST(DiskRun, statusFollowsTheRows) {
    DiskRun run{.rows = {"caches", "logs"}};
    using S = DiskRun::Status;
    EXPECT_EQ(run.status("caches"), S{DiskRun::Waiting{}});
    EXPECT_EQ(run.status("docker"), std::nullopt);

    run.current = "caches";
    EXPECT_EQ(run.status("caches"), S{DiskRun::Cleaning{}});
    EXPECT_EQ(run.status("logs"), S{DiskRun::Waiting{}});

    const DiskRun::Finished done{.removed = true, .bytes = 500, .trash = false, .stopped = false};
    run.finished["caches"] = done;
    run.current.reset();
    EXPECT_EQ(run.status("caches"), S{done});
    // A finished entry for a key outside the job does not make it a row.
    run.finished["docker"] = done;
    EXPECT_EQ(run.status("docker"), std::nullopt);
}

TEST(DiskRun, freedCountsOnlyRemovedRowsOutsideTheTrash) {
    struct Case {
        const char* name;
        std::map<std::string, DiskRun::Status> finished;
        std::int64_t freed;
    };
    using F = DiskRun::Finished;
    const Case cases[] = {
        {"mixed rule rows",
         {{"caches", F{true, 500, false, false}},
          {"downloads", F{true, 300, true, false}},
          {"logs", F{false, 200, false, false}},
          {"trash", F{true, 100, false, true}},
          {"docker", DiskRun::Cleaning{}}},
         600},
        {"picked files all to the Trash",
         {{"/u/a.mov", F{true, 1 << 30, true, false}}, {"/u/b.iso", F{true, 1 << 20, true, false}}},
         0},
        {"nothing finished", {}, 0},
    };
    for (const auto& c : cases) {
        DiskRun run;
        for (const auto& [key, status] : c.finished) run.rows.insert(key);
        run.finished = c.finished;
        EXPECT_EQ(run.freed(), c.freed) << c.name;
    }
}
