#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Model/Format.hpp"

using namespace sweeply;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(FormatDuration, secondsMinutesThenHoursAndMinutes) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] = {
        {0, "0s"},          {59.9, "59s"},
        {60, "1m"},         {3599, "59m"},
        {3600, "1h 00m"},   {3660, "1h 01m"},  {4200, "1h 10m"},
        {90061, "25h 01m"},                           // seconds are dropped, hours unlimited
        {-5, "0s"},         {1e13, "277777777h 46m"}, // limited to 1e12 s
        {inf, "0s"},        {-inf, "0s"},
        {notANumber, "0s"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format::duration(c.in), c.out) << c.in;
}

// Our own byte-count texts, frozen: the panes line them up and users compare them between versions.
TEST(FormatByteCount, unitsDigitsAndRoundingPerStyle) {
    using enum Format::ByteCountStyle;
    struct Case {
        std::int64_t in;
        Format::ByteCountStyle style;
        const char* out;
    };
    const Case cases[] = {
        {0, memory, "0 bytes"},
        {1, memory, "1 byte"},
        {1023, memory, "1023 bytes"},
        {1024, memory, "1 KB"},
        {1535, memory, "1 KB"},
        {1536, memory, "2 KB"},    // halves away from zero
        {1048575, memory, "1 MB"}, // rounds up into the next unit
        {1572864, memory, "1.5 MB"},
        {10538189, memory, "10.1 MB"}, // 10.05 MB and a little
        {1073741823, memory, "1 GB"},
        {1342177280, memory, "1.25 GB"},
        {1099511627776, memory, "1 TB"},
        {-1536, memory, "-2 KB"},
        {std::numeric_limits<std::int64_t>::max(), memory, "8 EB"},
        {std::numeric_limits<std::int64_t>::min(), memory, "-8 EB"},
        {999, file, "999 bytes"},
        {1000, file, "1 KB"},
        {1500, file, "2 KB"},
        {999499, file, "999 KB"},
        {999500, file, "1 MB"},
        {1049999, file, "1 MB"},
        {1050000, file, "1.1 MB"},
        {2345000000, file, "2.35 GB"}, // exact half in decimal
        {2000000000, file, "2 GB"},
        {std::numeric_limits<std::int64_t>::max(), file, "9.22 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format::byteCount(c.in, c.style), c.out) << c.in;
}

// Memory and disk figures in one decimal convention, so "GB" means the same in every pane.
TEST(FormatBytes, decimalLikeTheDesktopAndCappedAtSignedRange) {
    EXPECT_EQ(Format::bytes(0), "0 bytes");
    EXPECT_EQ(Format::bytes(1536), "2 KB");
    EXPECT_EQ(Format::bytes(25'274'503'168), "25.27 GB"); // not 23.54, which is GiB
    EXPECT_EQ(Format::bytes(std::numeric_limits<std::uint64_t>::max()), "9.22 EB");
}

TEST(FormatRate, fileStylePerSecondWithZeroAsKilobytes) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] =
        {
            {0, "0 KB/s"},          {0.4, "0 KB/s"},  {0.5, "1 byte/s"}, {-3, "0 KB/s"},
            {notANumber, "0 KB/s"}, {1500, "2 KB/s"}, {999.5, "1 KB/s"}, {2.5e6, "2.5 MB/s"},
            {1e30, "9.22 EB/s"}, // beyond the signed range: its largest value
        };
    for (const auto& c : cases) EXPECT_EQ(Format::rate(c.in), c.out) << c.in;
}

TEST(FormatSpeedAndLatency, oneDecimalBelowTenDecidedDifferently) {
    struct Case {
        double in;
        const char* mbps;
        const char* ms;
    };
    const Case cases[] = {
        {0, "0", "0.0"},
        {-3, "0", "0.0"},
        {notANumber, "0", "0.0"},
        {9.94, "0.0", "9.9"},
        {9.95, "0.0", "10"}, // ms decides on the value rounded to one decimal
        {12.5, "0.0", "13"},
        {95000, "0.1", "95000"},
        {9949999, "9.9", "9949999"},
        {9960000, "10.0", "9960000"}, // mbps decides on the exact value
        {10000000, "10", "10000000"},
        {10500000, "11", "10500000"},
        {250.4e6, "250", "250400000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::mbps(c.in), c.mbps) << c.in;
        EXPECT_EQ(Format::ms(c.in), c.ms) << c.in;
    }
}

TEST(FormatRelativeDate, namedNearUnitsAndWideWordsFarther) {
    const Date now = dateFromSeconds(1'741'078'800); // 2025-03-04 09:00 UTC
    constexpr double minute = 60, hour = 3600, day = 86400;
    struct Case {
        double ago; // negative: in the future
        const char* out;
    };
    const Case cases[] = {
        {0, "now"},
        {0.9, "now"},                          // whole seconds only
        {1, "1 second ago"},
        {59, "59 seconds ago"},
        {minute, "1 minute ago"},
        {2 * hour - 1, "1 hour ago"},          // units are never rounded up
        {23 * hour, "23 hours ago"},
        {day, "yesterday"},
        {2 * day - 1, "yesterday"},
        {6 * day, "6 days ago"},
        {7 * day, "last week"},
        {29 * day, "4 weeks ago"},
        {30 * day, "last month"},
        {364 * day, "12 months ago"},
        {365 * day, "last year"},
        {3 * 365 * day, "3 years ago"},
        {-1, "in 1 second"},
        {-3 * hour, "in 3 hours"},
        {-day, "tomorrow"},
        {-8 * day, "next week"},
        {-400 * day, "next year"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format::relativeDate(addSeconds(now, -c.ago), now), c.out) << c.ago;
}
