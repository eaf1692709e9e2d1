#include <gtest/gtest.h>

#include "App/Jobs.hpp"
#include "FakeTimers.hpp"
#include "Shell/Glyph.hpp"

using namespace sweeply;

TEST(RuntimeJobs, firstRunsAndIntervals) {
    FakeTimers timers;
    std::vector<double> samples, scans;
    installJobs(timers, {[&] { samples.push_back(timers.now); }, [&] { scans.push_back(timers.now); }});
    timers.advance(7300);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front(), 60);
    EXPECT_EQ(samples[1], 120);
    EXPECT_EQ(samples.size(), 121u);
    EXPECT_EQ(scans, (std::vector<double>{120, 3600, 7200})); // the second scan 3480 s after the first
}

TEST(GlyphStates, orderAndLabels) {
    struct Case {
        GlyphInputs in;
        const char* label;
    };
    const Case cases[] = {
        {{.missingPermissions = true, .held = true}, "Sweeply, needs you"},
        {{.held = true, .paused = true}, "Sweeply, needs you"},
        {{.paused = true, .learning = true}, "Sweeply, paused"},
        {{.learning = true}, "Sweeply, learning"},
        {{}, "Sweeply, watching"},
    };
    for (const auto& c : cases) EXPECT_EQ(accessibilityLabel(glyphState(c.in)), c.label);
}
