// The permission guide's poll with an injected clock, the rescan throttle, the recheck on becoming
// active and Downloads' "Ask again".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "Shared/TempDir.hpp"
#include "Shell/PermissionGuideHost.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"

using namespace sweeply;
using namespace sweeply::enginetest;
using PermissionGuide::DraggedPermission;
using PermissionGuide::GuideClock;
using PermissionGuide::RescanGate;

TEST(PermissionGuideListed, onlyARealListingOfAnExistingFolderCounts) {
    TempDir t;
    const auto base = std::filesystem::path(t.path);
    std::filesystem::create_directories(base / "empty");
    std::ofstream(base / "file") << "x";
    struct Case {
        std::string path;
        bool readable; // no card
        bool listed;   // the guide may say "on"
    };
    const Case cases[] = {
        {(base / "missing").string(), true, false}, // a missing folder is no grant
        {(base / "empty").string(), true, true},
        {(base / "file").string(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PermissionGuide::readable(c.path), c.readable) << c.path;
        EXPECT_EQ(PermissionGuide::listed(c.path), c.listed) << c.path;
    }
}

TEST(RescanGateRules, throttlesAndWaitsForThePendingScan) {
    const Date t0 = at("2026-05-01T10:00:00Z");
    const auto s = [&](double secs) { return addSeconds(t0, secs); };
    RescanGate gate;
    EXPECT_TRUE(gate.request(false, t0, std::nullopt)); // the first request always goes
    EXPECT_FALSE(gate.request(true, s(20), s(-60)));    // its scan has not come: even an explicit one waits
    EXPECT_FALSE(gate.request(true, s(20), std::nullopt));
    EXPECT_FALSE(gate.request(false, s(5), s(2)));      // a scan came, but only 5 s passed
    EXPECT_TRUE(gate.request(true, s(5), s(2)));        // explicit: no gap
    EXPECT_EQ(gate.lastRescan, s(5));
    EXPECT_TRUE(gate.request(false, s(16), s(6)));
    EXPECT_TRUE(gate.recheckHeld(s(20), s(16)));  // under 10 s
    EXPECT_TRUE(gate.recheckHeld(s(40), s(10)));  // the scan is older than the request
    EXPECT_FALSE(gate.recheckHeld(s(40), s(30)));
    EXPECT_FALSE(RescanGate{}.recheckHeld(s(0), s(0)));
}

TEST(GuideClockTicks, onWinsThenTheDeadlineCloses) {
    const Date t0 = at("2026-05-01T10:00:00Z");
    const auto clock = GuideClock::opening(t0);
    EXPECT_EQ(clock.tick(addSeconds(t0, 1), false), GuideClock::Tick::wait);
    EXPECT_EQ(clock.tick(addSeconds(t0, 300), false), GuideClock::Tick::wait);
    EXPECT_EQ(clock.tick(addSeconds(t0, 301), false), GuideClock::Tick::expired);
    EXPECT_EQ(clock.tick(addSeconds(t0, 301), true), GuideClock::Tick::on);
}

namespace {

class Guide : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        test::kitApp();
        engine = make();
        std::filesystem::create_directories(folders / "Trash");
        std::filesystem::create_directories(folders / "Downloads");
    }
    std::unique_ptr<PermissionGuideHost> host(bool panel = false) {
        GuideHooks h;
        h.engine = engine;
        h.now = [this] { return clock; };
        h.isOn = [this](DraggedPermission p) { return p == DraggedPermission::accessibility ? trusted : trashOn; };
        h.sample = [this] { ++samples; };
        h.scanDisk = [this] { ++scans; };
        h.background = [this](std::function<void()> f) { deferred.push_back(std::move(f)); };
        h.main = [](std::function<void()> f) { f(); };
        h.trash = folders / "Trash";
        h.downloads = folders / "Downloads";
        h.panel = panel;
        return std::make_unique<PermissionGuideHost>(std::move(h));
    }
    void runBackground() {
        auto work = std::move(deferred);
        deferred.clear();
        for (auto& f : work) f();
    }
    void scanned(bool fullDisk, bool downloads) {
        DiskScan d;
        d.at = clock;
        d.fullDiskAccess = fullDisk;
        d.downloadsAccess = downloads;
        engine->updateDisk(d);
    }
    TempDir folders;
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::vector<std::function<void()>> deferred;
    bool trusted = false, trashOn = false;
    int samples = 0, scans = 0;
};

} // namespace

TEST_F(Guide, aGrantTurningOnClosesTheGuideWithItsToastAndReprobes) {
    struct Case {
        DraggedPermission permission;
        const char* toast;
        int samples, scans;
    };
    const Case cases[] = {
        {DraggedPermission::accessibility, "Accessibility is on", 1, 0},
        {DraggedPermission::fullDiskAccess, "Trash access is on", 0, 1},
    };
    for (const auto& c : cases) {
        samples = scans = 0;
        trusted = trashOn = false;
        toaster->setCurrent(std::nullopt);
        auto guide = host(true);
        guide->open(c.permission, toaster);
        ASSERT_TRUE(guide->panel());
        clock += std::chrono::seconds(1);
        guide->poll();
        EXPECT_TRUE(guide->shown());
        trusted = trashOn = true;
        clock += std::chrono::seconds(1);
        guide->poll();
        EXPECT_FALSE(guide->shown());
        EXPECT_FALSE(guide->panel());
        ASSERT_TRUE(toaster->current());
        EXPECT_EQ(toaster->current()->text, c.toast);
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(scans, c.scans);
    }
}

TEST_F(Guide, closesSilentlyAfterTheDeadlineAndANewGuideReplacesTheOld) {
    auto guide = host(true);
    guide->open(DraggedPermission::fullDiskAccess, toaster);
    QPointer<QWidget> first = guide->panel();
    guide->open(DraggedPermission::accessibility, toaster);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(first); // the first panel went with its poll
    EXPECT_EQ(guide->watching(), DraggedPermission::accessibility);
    clock += std::chrono::seconds(300);
    guide->poll();
    EXPECT_TRUE(guide->shown());
    clock += std::chrono::seconds(1);
    guide->poll();
    EXPECT_FALSE(guide->shown());
    EXPECT_FALSE(toaster->current());
    guide->close(); // safe with none shown
}

TEST_F(Guide, recheckProbesOnlyWhatTheLastScanMissed) {
    auto guide = host();
    guide->recheck(); // no scan yet: only a sample
    EXPECT_EQ(samples, 1);
    EXPECT_TRUE(deferred.empty());

    scanned(true, false); // Downloads was refused and reads now
    clock += std::chrono::seconds(5);
    guide->recheck();
    EXPECT_TRUE(guide->checking());
    guide->recheck(); // a probe in flight: only samples
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(deferred.size(), 1u);
    runBackground();
    EXPECT_FALSE(guide->checking());
    EXPECT_EQ(scans, 1);

    // Its scan has not come yet: the next recheck asks for nothing.
    clock += std::chrono::seconds(30);
    guide->recheck();
    runBackground();
    EXPECT_EQ(scans, 1);
}

TEST_F(Guide, askAgainReportsTheListingThenRescans) {
    auto guide = host();
    std::optional<bool> ok;
    guide->askDownloadsAgain([&](bool b) { ok = b; });
    EXPECT_FALSE(ok);
    runBackground();
    EXPECT_EQ(ok, true);
    EXPECT_EQ(scans, 1);

    std::filesystem::remove_all(folders / "Downloads");
    scanned(true, false);
    guide->askDownloadsAgain([&](bool b) { ok = b; });
    runBackground();
    EXPECT_EQ(ok, false); // no folder, no listing
    EXPECT_EQ(scans, 2);  // explicit: asked for either way
}
