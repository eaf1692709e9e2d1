#include "Panes/Network/SpeedCardTexts.hpp"
#include "Panes/Settings/SpeedTestTexts.hpp"

#include <gtest/gtest.h>

#include <QLocale>

using namespace sweeply;
using namespace std::chrono_literals;

namespace {
const Date march10 = Date(std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10))));
}

TEST(SpeedCardTexts, headerCaptionAndFigures) {
    EXPECT_EQ(SpeedCardTexts::usesText(std::nullopt), "uses 1\u20133 GB on a fast line");
    EXPECT_EQ(SpeedCardTexts::usesText(1'500'000'000), "uses about 1.5 GB");

    const auto utc = Calendar::zone("UTC");
    SpeedResult r{.at = march10 + 14h + 5min, .down = 85.4e6, .up = 9.44e6, .latency = 12.3, .loadedLatency = 48,
                  .interface = "wlan0", .auto_ = true};
    const auto time = SpeedCardTexts::shortTime(r.at, utc);
    EXPECT_NE(time.find("05"), std::string::npos) << time;
    EXPECT_EQ(time.find("05:00"), std::string::npos) << "no seconds: " << time;
    EXPECT_EQ(SpeedCardTexts::caption(r, utc), "Tested at " + time + " on wlan0 \u00B7 scheduled short test");
    r.auto_ = false;
    EXPECT_EQ(SpeedCardTexts::caption(r, utc), "Tested at " + time + " on wlan0 \u00B7 full test");

    using Stats = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(SpeedCardTexts::stats(r),
              (Stats{{"85 Mbps", "download"}, {"9.4 Mbps", "upload"}, {"12 ms", "latency"}, {"48 ms", "under load"}}));
    EXPECT_EQ(SpeedCardTexts::readout(r), "\u2193 85 \u2191 9.4 Mbps \u00B7 12 ms");
}

TEST(SpeedCardTexts, hoverPicksTheNearestEarlierOnATie) {
    const std::vector<SpeedResult> results{{.at = march10}, {.at = march10 + 2h}, {.at = march10 + 3h}};
    struct Case {
        std::optional<Date> hover;
        std::optional<std::size_t> picked;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {march10 - 5h, 0},
        {march10 + 1h, 0}, // half-way: the earlier stays
        {march10 + 1h + 1s, 1},
        {march10 + 9h, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeedCardTexts::pick(results, c.hover), c.picked);
    EXPECT_EQ(SpeedCardTexts::pick({}, march10), std::nullopt);
}

TEST(SpeedTestTexts, choicesKeepAnOffListValue) {
    using List = std::vector<std::int64_t>;
    EXPECT_EQ(SpeedTestTexts::choices(200), (List{5, 10, 20, 50, 100, 200}));
    EXPECT_EQ(SpeedTestTexts::choices(7), (List{5, 7, 10, 20, 50, 100, 200}));
    EXPECT_EQ(SpeedTestTexts::choices(300), (List{5, 10, 20, 50, 100, 200, 300}));
    EXPECT_EQ(SpeedTestTexts::choiceText(50), "50 GB");
}

TEST(SpeedTestTexts, usageCountsOnlyThisMonth) {
    const auto utc = Calendar::zone("UTC");
    struct Case {
        SpeedBudget budget;
        std::string used;
    };
    const Case cases[] = {
        {{}, "0.0"},
        {{.month = "2026-02", .bytes = 5'000'000'000}, "0.0"},
        {{.month = "2026-03", .bytes = 1'260'000'000}, "1.3"},
        {{.month = "2026-03", .bytes = 40'000'000}, "0.0"},
    };
    const auto month = QLocale::system().monthName(3, QLocale::LongFormat).toStdString();
    for (const auto& c : cases)
        EXPECT_EQ(SpeedTestTexts::usage(c.budget, 200, march10, utc),
                  "Speed tests used " + c.used + " of 200 GB in " + month + ". Run test counts too but is never blocked.");
}
