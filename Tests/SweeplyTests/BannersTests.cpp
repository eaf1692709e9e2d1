// Permission cards, the held-run banner and the "Needs you" section: which cards show in which order,
// their texts and buttons on this desktop, and what Confirm, Discard and Always keep do and report.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "Shell/Banners.hpp"
#include "Shell/PermissionCard.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"

using namespace sweeply;
using namespace sweeply::enginetest;

namespace {

std::vector<std::string> ids(const std::vector<PermissionCard>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c.id());
    return out;
}

Snapshot sample(bool trusted, std::optional<bool> trash, std::vector<std::string> denied = {}) {
    Snapshot s;
    s.axTrusted = trusted;
    s.trashReadable = trash;
    s.automationDenied = std::move(denied);
    return s;
}

DiskScan scan(bool fullDisk, bool downloads) {
    DiskScan d;
    d.fullDiskAccess = fullDisk;
    d.downloadsAccess = downloads;
    return d;
}

} // namespace

TEST(PermissionCards, whichCardsShowAndInWhatOrder) {
    struct Case {
        const char* name;
        std::optional<Snapshot> snap;
        std::optional<DiskScan> disk;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"nothing known", std::nullopt, std::nullopt, {}},
        {"all granted", sample(true, true), scan(true, true), {}},
        {"only a scan, before any sample", std::nullopt, scan(false, true), {"fullDiskAccess"}},
        {"the sample says no, the scan yes", sample(true, false), scan(true, true), {"fullDiskAccess"}},
        {"the scan says no, the sample yes", sample(true, true), scan(false, true), {"fullDiskAccess"}},
        {"both say no: one card", sample(true, false), scan(false, true), {"fullDiskAccess"}},
        {"an unprobed Trash says nothing", sample(true, std::nullopt), scan(true, true), {}},
        {"everything missing",
         sample(false, false, {"com.google.Chrome", "com.apple.Safari"}),
         scan(false, false),
         {"accessibility", "fullDiskAccess", "downloads", "automation-com.google.Chrome",
          "automation-com.apple.Safari"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(PermissionCard::cards(c.snap, c.disk)), c.ids) << c.name;
}

TEST(PermissionCards, namesTitlesAndCaptionsByKind) {
    using Kind = PermissionCard::Kind;
    struct Case {
        PermissionCard card;
        const char* name;
        const char* title;
        std::optional<std::string> caption;
    };
    const Case cases[] = {
        {{Kind::accessibility, {}}, "Accessibility", "Accessibility is off", std::nullopt},
        {{Kind::fullDiskAccess, {}}, "Trash access", "Trash access is off", std::nullopt},
        {{Kind::downloads, {}}, "Downloads", "Downloads access is off", std::nullopt},
        {{Kind::automation, "chromium"},
         "Sweeply's extension in Chromium",
         "Sweeply's extension in Chromium is not connected",
         "Connect it in Settings › Browsers."},
        {{Kind::automation, "com.google.Chrome"},
         "Sweeply's extension in Google Chrome",
         "Sweeply's extension in Google Chrome is not connected",
         "Connect it in Settings › Browsers."},
        {{Kind::automation, "org.example.Browser"},
         "Sweeply's extension in org.example.Browser",
         "Sweeply's extension in org.example.Browser is not connected",
         "Connect it in Settings › Browsers."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.card.name(), c.name);
        EXPECT_EQ(c.card.title(), c.title);
        EXPECT_EQ(c.card.caption(), c.caption) << c.name;
    }
    EXPECT_EQ((PermissionCard{Kind::automation, "org.example.Browser"}.id()), "automation-org.example.Browser");
}

// Nothing here opens a settings page, so every card says what to do instead of naming one.
TEST(PermissionCards, faceOnThisDesktop) {
    using Kind = PermissionCard::Kind;
    const auto face = [](Kind k, std::string browser = {}) {
        return cardFace({k, std::move(browser)}, "/home/u/.local/share/Trash", "/home/u/Downloads");
    };
    const auto a = face(Kind::accessibility);
    EXPECT_EQ(a.grant, "Grant Accessibility…");
    EXPECT_EQ(a.explanation, "Sweeply can't tell which window you're using, so it closes no windows.");
    const auto f = face(Kind::fullDiskAccess);
    EXPECT_EQ(f.grant, "Grant Trash access…");
    EXPECT_NE(f.help.find("/home/u/.local/share/Trash"), std::string::npos);
    const auto d = face(Kind::downloads);
    EXPECT_FALSE(d.grant);
    EXPECT_TRUE(d.askAgain);
    EXPECT_NE(d.help.find("/home/u/Downloads"), std::string::npos);
    const auto b = face(Kind::automation, "chromium");
    EXPECT_EQ(b.title, "Sweeply's extension in Chromium is not connected");
    EXPECT_NE(b.help.find("Settings › Browsers"), std::string::npos);
    EXPECT_EQ(b.explanation, "Sweeply can't read or close its tabs.");
    EXPECT_FALSE(b.grant);
    EXPECT_FALSE(b.askAgain);
    for (const auto& c : {a, f, d, b}) {
        EXPECT_FALSE(c.settingsTitle) << c.title;
        EXPECT_FALSE(c.caption) << c.title; // the captions speak of a settings page there is not
        EXPECT_FALSE(c.help.empty()) << c.title;
    }
}

TEST(BannerTexts, heldNoticeAndNeedsYouLines) {
    EXPECT_EQ(BannerTexts::heldText(1),
              "1 item is waiting. Confirm acts on the ones still idle; Discard drops this run.");
    EXPECT_EQ(BannerTexts::heldTitle(HeldRun{.reason = "would close 12 tabs"}), "Run held: would close 12 tabs");
    EXPECT_EQ(BannerTexts::readOnly("/home/u/.local/share/Sweeply"),
              "config.json could not be backed up, so changes stay in memory until Sweeply restarts. Check "
              "/home/u/.local/share/Sweeply.");
    EXPECT_EQ(BannerTexts::needsYouLines({"b: failed", "a: needs you", "b: failed"}),
              (std::vector<std::string>{"a: needs you", "b: failed"}));
    EXPECT_EQ(BannerTexts::respawning("/usr/bin/agent"),
              "/usr/bin/agent restarts itself after being stopped. Allowlist it, or disable its user service.");
}

namespace {

// Windows 11 and 12 idle for two hours past learning; at the next slot closing them would be too much
// at once, so the run is held.
class HeldRunBanner : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        test::kitApp();
    }
    static Snapshot office(Date when, const std::vector<std::uint32_t>& ids) {
        Snapshot s = desk(when);
        s.frontPID = 100;
        s.windows.clear();
        for (auto id : ids)
            s.windows.push_back(WindowInfo{
                .id = id, .pid = 100, .app = "Editor", .title = "doc " + std::to_string(id), .axSeen = true});
        return s;
    }
    void walk(Engine& e, Date until, const std::vector<std::uint32_t>& ids) {
        while (clock < until) {
            clock += std::chrono::minutes(1);
            e.tick(office(clock, ids));
        }
    }
    std::shared_ptr<Engine> held() {
        Store{dir}.save(Config::fresh(clock - std::chrono::hours(48)), configFile);
        Store{dir}.save(ScheduleState{.lastWeeklyRun = clock - std::chrono::hours(1)}, scheduleFile);
        auto e = make();
        e->pause(std::nullopt);
        e->tick(office(clock, {11, 12}));
        walk(*e, clock + std::chrono::hours(2), {11, 12});
        e->resume();
        walk(*e, e->nextRunAt(), {11, 12, 13});
        return e;
    }
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::string toast() const { return toaster->current() ? toaster->current()->text : std::string(); }
};

} // namespace

TEST_F(HeldRunBanner, confirmActsAndSummarises) {
    const auto e = held();
    ASSERT_TRUE(e->held());
    confirmHeld(*e, toaster);
    EXPECT_TRUE(e->running());
    EXPECT_EQ(toast(), "Acting on the held run…");
    EXPECT_TRUE(toaster->current()->working);
    settle(*e);
    EXPECT_FALSE(e->held());
    EXPECT_FALSE(toaster->current()->working);
    EXPECT_EQ(toast().rfind("Acted on", 0), 0u) << toast();
}

TEST_F(HeldRunBanner, confirmWhileARunGoesOnIsRefusedAndTheRunStays) {
    const auto e = held();
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard wait(gate); };
    ASSERT_TRUE(e->actNow({Pick::window(13)}, false, [](const auto&, const auto&) {}));
    ASSERT_TRUE(e->running());
    confirmHeld(*e, toaster);
    EXPECT_EQ(toast(), "A cleanup is running; try again in a moment.");
    EXPECT_TRUE(toaster->current()->failed);
    EXPECT_TRUE(e->held());
    gate.unlock();
    settle(*e);
}

TEST_F(HeldRunBanner, nothingLeftKeepsTheCompletionsToast) {
    const auto e = held();
    for (const auto& a : e->held()->actions) e->skip(a);
    confirmHeld(*e, toaster);
    EXPECT_FALSE(e->running());
    EXPECT_EQ(toast(), "Nothing left to do: the held items were used, skipped or kept since");
    EXPECT_FALSE(toaster->current()->working);
}

TEST_F(HeldRunBanner, discardIsNeverRefused) {
    const auto e = held();
    discardHeld(*e, *toaster);
    EXPECT_FALSE(e->held());
    EXPECT_EQ(toast(), "Discarded the held run; nothing was done");
    EXPECT_FALSE(toaster->current()->failed);
}

TEST_F(HeldRunBanner, bannerShowsTheRunAndItsButtonsAct) {
    const auto e = held();
    Banners banners({.engine = e, .toaster = toaster, .dataDir = "/data"});
    QStringList texts;
    for (const auto* l : banners.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QString::fromStdString("Run held: " + e->held()->reason)));
    EXPECT_TRUE(texts.contains(QString::fromStdString(BannerTexts::heldText(e->held()->actions.size()))));
    QPushButton* discard = nullptr;
    for (auto* b : banners.findChildren<QPushButton*>())
        if (b->text() == "Discard") discard = b;
    ASSERT_TRUE(discard);
    discard->click();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(e->held());
    EXPECT_TRUE(banners.isHidden()); // nothing missing, writable settings, nothing held: no items at all
}

TEST_F(HeldRunBanner, alwaysKeepReportsWhetherTheSettingsWereSaved) {
    struct Case {
        bool readOnly;
        const char* toast;
    };
    const Case cases[] = {
        {false, "Always keeping /usr/bin/agent"},
        {true, "Couldn't save settings: always keeping /usr/bin/agent until Sweeply quits"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        if (c.readOnly) {
            // A damaged config.json whose backup cannot be made leaves the settings read-only.
            writeFile(file(configFile), "[1, 2]");
            writeFile(file("config.json.bad") / "keep", "x");
            for (int n = 2; n <= Engine::maxSetAsideCopies; ++n) // every copy name taken
                writeFile(file("config.json.bad." + std::to_string(n)) / "keep", "x");
        }
        const auto e = make();
        ASSERT_EQ(e->configReadOnly(), c.readOnly);
        alwaysKeep(*e, *toaster, "/usr/bin/agent");
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(toaster->current()->failed, c.readOnly);
        const auto& kept = e->config().allowlist.processes;
        EXPECT_NE(std::find(kept.begin(), kept.end(), "/usr/bin/agent"), kept.end()) << "in memory either way";

        Banners banners({.engine = e, .toaster = toaster, .dataDir = "/data"});
        QStringList texts;
        for (const auto* l : banners.findChildren<QLabel*>()) texts << l->text();
        EXPECT_EQ(texts.contains("Settings are read-only"), c.readOnly);
        EXPECT_EQ(banners.isHidden(), !c.readOnly);
        e->waitForSaves();
    }
}
