// The tray popover: its health texts, button states and pause times against a real engine over a
// temporary data directory, and the widget's buttons calling into it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "Alerts/AlertInbox.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/TimeOfDay.hpp"
#include "KitApp.hpp"
#include "Shell/Glyph.hpp"
#include "Shell/MenuBarModel.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/PermissionCard.hpp"
#include "Shell/SpeedSource.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"

using namespace sweeply;
using namespace sweeply::enginetest;

namespace {

class FakeSpeed : public SpeedSource {
  public:
    std::optional<SpeedResult> result;
    SpeedBudget spent;
    Observers obs;
    std::optional<SpeedResult> fresh() const override { return result; }
    SpeedBudget budget() const override { return spent; }
    Observers& observers() override { return obs; }
};

SpeedResult speed(double down, double up) {
    return SpeedResult{.down = down, .up = up};
}

} // namespace

TEST(HealthRowsTexts, memoryLevelsAndCPUPercent) {
    const std::pair<std::int64_t, const char*> levels[] = {
        {0, "Normal"}, {1, "Normal"}, {2, "Warning"}, {3, "Warning"}, {4, "Critical"}, {9, "Critical"}};
    for (const auto& [p, text] : levels) EXPECT_EQ(HealthRows::memoryLevel(p), text) << p;

    const std::pair<double, const char*> cpu[] = {
        {0, "0%"},     {0.29, "29%"}, // 0.29 × 100 is 28.999… in binary; it must not read 28
        {0.57, "57%"}, {0.999, "99%"}, // never rounded up to 100
        {1.0, "100%"}, {0.0049, "0%"},
    };
    for (const auto& [c, text] : cpu) EXPECT_EQ(HealthRows::cpuText(c), text) << c;
}

TEST(HealthRowsTexts, speedGradesBarsAndTexts) {
    struct Case {
        double down, up;
        SpeedLevel level;
        int bars;
        const char* text;
    };
    const Case cases[] = {
        {200'000'000, 20'000'000, SpeedLevel::excellent, 4, "Excellent · ↓ 200 ↑ 20 Mbps"},
        {199'999'999, 9'400'000, SpeedLevel::good, 3, "Good · ↓ 200 ↑ 9.4 Mbps"},
        {87'000'000, 9'400'000, SpeedLevel::good, 3, "Good · ↓ 87 ↑ 9.4 Mbps"},
        {10'000'000, 1'000'000, SpeedLevel::fair, 2, "Fair · ↓ 10 ↑ 1.0 Mbps"},
        {9'999'999, 0, SpeedLevel::poor, 1, "Poor · ↓ 10.0 ↑ 0 Mbps"},
    };
    for (const auto& c : cases) {
        const auto rows =
            HealthRows::rows(std::nullopt, speed(c.down, c.up), SpeedBudget{.month = "2026-12"}, {});
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[4].title, "Network");
        EXPECT_EQ(rows[4].value, c.text);
        EXPECT_EQ(rows[4].level, c.level);
        EXPECT_EQ(bars(*rows[4].level), c.bars);
    }
    EXPECT_EQ(HealthRows::speedLabel(speed(87'000'000, 9'400'000)),
              "Network speed Good, download 87, upload 9.4 megabits per second");
}

TEST(HealthRowsTexts, beforeTheFirstSampleAndTheNetworkRowsThreeStates) {
    const auto blank = HealthRows::rows(std::nullopt, std::nullopt, SpeedBudget{}, {});
    const std::vector<HealthRows::Row> expected{
        {"Memory pressure", "Normal · 0 bytes / 0 bytes"},
        {"CPU", "0%"},
        {"Disk free", "0 bytes"},
        {"Windows", "0"},
        {"Network", "Not tested yet"},
    };
    EXPECT_EQ(blank, expected);

    Snapshot s;
    s.health = {.pressure = 2, .memUsed = 3'000'000'000, .memTotal = 16'000'000'000, .cpu = 0.29, .diskFree = 120'500'000'000};
    s.windows.resize(7);
    // Tests were made, none in the last day: the rows end after the window count.
    const auto rows = HealthRows::rows(s, std::nullopt, SpeedBudget{.month = "2026-11"}, {});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].value, "Warning · 3 GB / 16 GB");
    EXPECT_EQ(rows[1].value, "29%");
    EXPECT_EQ(rows[2].value, "120.5 GB");
    EXPECT_EQ(rows[3].value, "7");
}

// Pressed late in the evening or just after midnight, the pause ends at 08:00 of the next local day,
// also across both daylight-saving changes.
TEST(UntilTomorrow, endsAtEightTheNextLocalMorning) {
    struct Case {
        const char* zone;
        const char* pressed;
        const char* until;
    };
    const Case cases[] = {
        {"Europe/Berlin", "2026-06-10T21:50:00Z", "2026-06-11T06:00:00Z"}, // 23:50 CEST
        {"Europe/Berlin", "2026-06-10T22:10:00Z", "2026-06-12T06:00:00Z"}, // 00:10: the following day, ~32 h
        {"Europe/Berlin", "2026-03-28T22:50:00Z", "2026-03-29T06:00:00Z"}, // the night clocks go forward
        {"Europe/Berlin", "2026-03-28T23:10:00Z", "2026-03-30T06:00:00Z"}, // 00:10 on that Sunday
        {"Europe/Berlin", "2026-10-24T21:50:00Z", "2026-10-25T07:00:00Z"}, // the night clocks go back
        {"Europe/Berlin", "2026-10-25T00:30:00Z", "2026-10-26T07:00:00Z"}, // 02:30, in the repeated hour
        {"America/New_York", "2026-03-08T04:30:00Z", "2026-03-08T12:00:00Z"}, // 23:30 EST, the jump at 02:00
        {"UTC", "2026-01-01T00:00:00Z", "2026-01-02T08:00:00Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isoString(untilTomorrow(at(c.pressed), Calendar::zone(c.zone))), c.until) << c.zone << " " << c.pressed;
}

TEST(LastRunLine, timeOfDayInTheLocalesShortStyle) {
    const RunRecord run{.at = at("2026-06-10T12:05:00Z")};
    EXPECT_EQ(lastRunLine(run, "3 done", Calendar::zone("Europe/Berlin"), QLocale(QLocale::German, QLocale::Germany)),
              "Last run 14:05 · 3 done");
    // The space before PM differs between locale data versions.
    const auto us = lastRunLine(run, "Paused", Calendar::zone("UTC"), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(us.rfind("Last run 12:05", 0), 0u) << us;
    EXPECT_TRUE(us.ends_with("PM · Paused")) << us;
}

// The popover, the next-run card and every other time of day share one short form: with no language
// set that is US English's, and never seconds (a run's would always read ":00").
TEST(LastRunLine, oneShortTimeFormEverywhere) {
    const RunRecord run{.at = at("2026-06-10T09:50:00Z")};
    const auto utc = Calendar::zone("UTC");
    EXPECT_EQ(lastRunLine(run, "Paused", utc, MenuBarHooks{}.locale),
              "Last run " + shortTimeOfDay(9, 50) + " · Paused");
    EXPECT_EQ(MenuBarHooks{}.locale, appLocale());
    EXPECT_NE(appLocale().language(), QLocale::C);
    struct Case {
        QLocale locale;
        const char* text;
    };
    const Case cases[] = {
        {QLocale::c(), "09:50"}, // its own short form carries seconds
        {QLocale(QLocale::German, QLocale::Germany), "09:50"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "09:50"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortTimeOfDay(9, 50, c.locale), c.text) << c.locale.name().toStdString();
    EXPECT_EQ(shortTimeOfDay(21, 5, QLocale(QLocale::English, QLocale::UnitedStates)).rfind("9:05", 0), 0u);
    EXPECT_EQ(lastRunLine(run, "x", utc, QLocale::c()), "Last run 09:50 · x");
}

TEST(PopoverPosition, underOrAboveTheIconAndAlwaysOnTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize size(340, 500);
    struct Case {
        std::optional<QRect> icon;
        QPoint at;
    };
    const Case cases[] = {
        {std::nullopt, {470, 0}},                    // no geometry: centred on the top edge
        {QRect(600, 0, 24, 24), {442, 24}},          // a top panel: under the icon, centred on it
        {QRect(600, 776, 24, 24), {442, 276}},       // a bottom panel: above it
        {QRect(1260, 0, 20, 20), {940, 20}},         // near the right edge: kept on the screen
        {QRect(2, 776, 20, 20), {0, 276}},           // near the left edge
        {QRect(), {470, 0}},                         // an empty rectangle says nothing
    };
    for (const auto& c : cases) EXPECT_EQ(popoverPosition(c.icon, screen, size), c.at);
}

namespace {

class MenuBar : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        test::kitApp();
    }
    MenuBarHooks hooks() {
        MenuBarHooks h;
        h.now = [this] { return clock; };
        h.calendar = Calendar::zone("Europe/Berlin");
        h.locale = QLocale(QLocale::German, QLocale::Germany);
        h.summary = [](const RunRecord& r) { return "run of " + std::to_string(r.actions.size()); };
        h.outcome = [](const std::vector<RunRecord>& records, double left) {
            if (records.empty()) return ActionOutcome::fail("A cleanup is running; try again in a moment.");
            return ActionOutcome::done(left > 0 ? "learning" : "live");
        };
        h.openDashboard = [this] { ++opened; };
        h.quit = [this] { ++quits; };
        return h;
    }
    static void flush() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    int opened = 0, quits = 0;
};

} // namespace

TEST_F(MenuBar, chipAndScheduleRowsFollowTheEngine) {
    const auto e = make();
    auto speedSource = std::make_shared<FakeSpeed>();
    MenuBarView view(e, speedSource, hooks(), nullptr);
    EXPECT_EQ(view.face().chip, "On · every 15 min");
    EXPECT_EQ(view.face().chipTone, Tone::keep);
    EXPECT_FALSE(view.resume()->isVisibleTo(&view));
    EXPECT_TRUE(view.tomorrow()->isVisibleTo(&view));
    EXPECT_FALSE(view.lastRun()->isVisibleTo(&view));

    // Cancel flips to Undo and back.
    view.cancel()->click();
    flush();
    EXPECT_TRUE(e->nextRunCancelled());
    EXPECT_EQ(view.cancel()->text(), "Undo cancel");
    view.cancel()->click();
    flush();
    EXPECT_FALSE(e->nextRunCancelled());
    EXPECT_EQ(view.cancel()->text(), "Cancel next run");

    // Until tomorrow pauses to 08:00 local; inside the pause cancelling is off and the row is Resume.
    view.tomorrow()->click();
    flush();
    EXPECT_EQ(e->schedule().pausedUntil, at("2025-03-05T07:00:00Z"));
    EXPECT_EQ(view.face().chip, "Paused");
    EXPECT_EQ(view.face().chipTone, Tone::close);
    EXPECT_FALSE(view.cancel()->isEnabled());
    EXPECT_TRUE(view.resume()->isVisibleTo(&view));
    EXPECT_FALSE(view.tomorrow()->isVisibleTo(&view));
    view.resume()->click();
    flush();
    EXPECT_FALSE(e->paused());
    EXPECT_TRUE(view.cancel()->isEnabled());

    view.hour()->click();
    flush();
    EXPECT_EQ(e->schedule().pausedUntil, clock + std::chrono::hours(1));

    // A fresh speed test redraws the network row.
    speedSource->result = speed(87'000'000, 9'400'000);
    speedSource->obs.notify("fresh");
    flush();
    EXPECT_EQ(view.face().health.back().value, "Good · ↓ 87 ↑ 9.4 Mbps");

    view.openDashboard()->click();
    view.quit()->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuBar, runNowReportsInlineAndTheLastRunLineAppears) {
    const auto e = make();
    e->tick(desk(clock));
    MenuBarView view(e, nullptr, hooks(), nullptr);
    EXPECT_EQ(view.face().health.back().value, "Not tested yet"); // no speed tester at all
    view.runNow()->press();
    settle(*e);
    flush();
    // Still learning on the first day: the outcome got the seconds left.
    EXPECT_EQ(view.runNow()->inlineText(), "learning");
    ASSERT_TRUE(view.lastRun()->isVisibleTo(&view));
    EXPECT_EQ(view.lastRun()->text(), "Last run 10:00 · run of " + QString::number(e->runs().front().actions.size()));
}

// The tray's mark and the popover name what needs the user, in the cards' words.
TEST(NeedsYou, oneLinePerThingAndTheTooltipSaysThem) {
    using Kind = PermissionCard::Kind;
    const std::vector<PermissionCard> missing{{Kind::accessibility, {}}, {Kind::automation, "firefox-esr"}};
    EXPECT_TRUE(needsYou(std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(needsYou(std::vector<PermissionCard>{}, std::nullopt).empty());
    EXPECT_EQ(needsYou(missing, 1),
              (std::vector<std::string>{"Accessibility is off",
                                        "Sweeply's extension in " + browserName("firefox-esr") +
                                            " is not connected",
                                        "Held: 1 item waits for Confirm"}));
    EXPECT_EQ(needsYou(std::nullopt, 4), (std::vector<std::string>{"Held: 4 items wait for Confirm"}));

    struct Case {
        GlyphState state;
        std::vector<std::string> needs;
        std::optional<std::string> unread;
        std::string tip;
    };
    const Case cases[] = {
        {GlyphState::watching, {}, std::nullopt, "Sweeply, watching"},
        {GlyphState::needsYou,
         {"Accessibility is off", "Held: 2 items wait for Confirm"},
         std::nullopt,
         "Sweeply, needs you\nAccessibility is off\nHeld: 2 items wait for Confirm"},
        {GlyphState::learning,
         {},
         "Editor is using 3 GB",
         "Sweeply, learning\nNew alert: Editor is using 3 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(trayToolTip(c.state, c.needs, c.unread), c.tip);
}

TEST_F(MenuBar, saysWhatNeedsYouAndListsTheLatestAlerts) {
    auto untrusted = desk(clock);
    untrusted.axTrusted = false;
    const auto e = make();
    e->tick(untrusted);
    auto inbox = std::make_shared<AlertInbox>([this] { return clock; });
    auto h = hooks();
    h.alerts = inbox;
    MenuBarView view(e, nullptr, h, nullptr);
    const auto texts = [](QWidget* w) {
        QStringList out;
        for (auto* l : w->findChildren<QLabel*>()) out << l->text();
        return out;
    };
    ASSERT_TRUE(view.needsYouRows()->isVisibleTo(&view));
    EXPECT_EQ(texts(view.needsYouRows()), QStringList{"Accessibility is off"});
    EXPECT_FALSE(view.alertRows()->isVisibleTo(&view)); // none yet

    // Alerts that went out as notifications stay listed, newest first, the popover's few of them.
    for (const char* title : {"First", "Second", "Third", "Fourth"}) inbox->record(title, "body");
    flush();
    ASSERT_TRUE(view.alertRows()->isVisibleTo(&view));
    const auto shown = texts(view.alertRows());
    EXPECT_TRUE(shown.contains("Fourth") && shown.contains("Second")) << shown.join('|').toStdString();
    EXPECT_FALSE(shown.contains("First"));

    e->tick(desk(clock)); // trusted again: nothing needs the user
    flush();
    EXPECT_FALSE(view.needsYouRows()->isVisibleTo(&view));
}

// Every health figure is shown whole inside the popover, the longest memory line too: a figure that
// does not fit beside its title goes under it instead of being cut at the popover's edge.
TEST_F(MenuBar, healthFiguresAreShownWhole) {
    const auto e = make();
    auto s = desk(clock);
    s.health.pressure = 2;
    s.health.memUsed = 11'810'000'000;
    s.health.memTotal = 17'180'000'000;
    e->tick(s);
    MenuBarView view(e, nullptr, hooks(), nullptr);
    view.show();
    flush();
    ASSERT_FALSE(view.face().health.empty());
    const QRect inside = view.rect().adjusted(12, 0, -12, 0);
    for (const auto& row : view.face().health) {
        SCOPED_TRACE(row.title);
        QLabel* title = nullptr;
        QLabel* figure = nullptr;
        for (auto* l : view.findChildren<QLabel*>()) {
            if (!l->isVisibleTo(&view)) continue;
            if (l->text() == QString::fromStdString(row.title)) title = l;
            if (l->text() == QString::fromStdString(row.value)) figure = l;
        }
        ASSERT_TRUE(title && figure);
        for (QLabel* l : {title, figure}) {
            const QRect at(l->mapTo(&view, QPoint(0, 0)), l->size());
            EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString() << " is cut";
            EXPECT_TRUE(inside.contains(at)) << l->text().toStdString() << " runs past the popover's edge";
        }
        const QRect t(title->mapTo(&view, QPoint(0, 0)), title->size());
        const QRect f(figure->mapTo(&view, QPoint(0, 0)), figure->size());
        EXPECT_FALSE(t.intersects(f)) << "the figure runs into its title";
    }
}
