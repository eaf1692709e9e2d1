#include <gtest/gtest.h>

#include <string>

#include "Base/Dates.hpp"
#include "Capture/ProxyEngineRunning.hpp"
#include "Model/Format.hpp"
#include "Panes/Overview/OverviewTexts.hpp"
#include "Panes/Processes/ProtectedSection.hpp"
#include "Panes/Settings/RulesModel.hpp"
#include "Panes/Settings/SpeedTestTexts.hpp"
#include "Panes/Windows/BrowserTabsModel.hpp"
#include "Shell/Banners.hpp"

using namespace sweeply;

// Texts as a user of this desktop reads them: counts of one in the singular, words of this system
// only, and one way of writing a date wherever the same moment is shown.
TEST(PaneTexts, readRightOnThisDesktop) {
    const Date learningEnd = *parseIso("2026-12-15T16:07:00Z");
    const Action one{.rule = Rule::window, .kind = ActionKind::closeWindow, .pid = 1, .target = "t", .memory = 0};
    const NextRunCard::Inputs oneItem{.nextRunAt = learningEnd, .plan = {one}};
    struct Case {
        const char* where;
        std::string shown, want;
    };
    const Case cases[] = {
        {"next-run card", NextRunCard::state(oneItem).items, "1 item · about " + Format::bytes(0) + " memory"},
        {"Overview subtitle", Overview::subtitle(1, std::nullopt), "Cleans every 1 minute."},
        {"held run banner", BannerTexts::heldText(1),
         "1 item is waiting. Confirm acts on the ones still idle; Discard drops this run."},
        {"close one tab", BrowserTabsSection::closeDetail(1), "Its address goes to Closed tabs for 30 days."},
        {"close two tabs", BrowserTabsSection::closeDetail(2), "Their addresses go to Closed tabs for 30 days."},
        {"schedule of one minute", Rules::intervalLabel(1), "1 minute"},
        {"learning end in Settings", Rules::learningValue(true, learningEnd),
         "until " + Overview::shortDateTime(learningEnd)},
        {"helpers of apps", ProtectedTexts::of(ProtectedRow::Kind::helpers).explanation,
         "Programs installed with an app, while that app runs."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, c.want) << c.where;

    // Words of another system's settings or packaging appear nowhere.
    for (const std::string& text : {std::string(SpeedTestTexts::explanation), std::string(describe(ProxyEngineError{})),
                                   ProtectedTexts::of(ProtectedRow::Kind::helpers).explanation})
        for (const char* foreign : {"Low Data Mode", ".app", "Space", "bundle"})
            EXPECT_EQ(text.find(foreign), std::string::npos) << foreign << " in " << text;
}

// A stored interval the reader accepts but the list lacks still shows, in order, as the choice made.
TEST(PaneTexts, scheduleChoicesKeepTheStoredInterval) {
    struct Case {
        std::int64_t stored;
        std::vector<std::int64_t> offered;
    };
    const Case cases[] = {
        {1, {1, 5, 15, 30, 60}},
        {15, {5, 15, 30, 60}},
        {45, {5, 15, 30, 45, 60}},
        {120, {5, 15, 30, 60, 120}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::intervals(c.stored), c.offered) << c.stored;
}
