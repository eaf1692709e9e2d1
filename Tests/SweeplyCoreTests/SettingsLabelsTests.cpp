#include <gtest/gtest.h>

#include "Browser/KnownBrowsers.hpp"

#include "Model/Config.hpp"

using namespace sweeply;

TEST(SettingsChoices, presetsPerLimitAndPickerItems) {
    EXPECT_EQ(Limits::steps(&Limits::windowIdle),
              (std::vector<double>{1800, 3600, 7200, 14400, 28800, 86400, 604800}));
    EXPECT_EQ(Limits::steps(&Limits::tabIdle),
              (std::vector<double>{3600, 7200, 14400, 28800, 86400, 259200, 604800}));
    EXPECT_EQ(Limits::steps(&Limits::sessionIdle),
              (std::vector<double>{900, 1800, 3600, 7200, 14400, 28800}));
    for (auto f : {&Limits::devServerIdle, &Limits::appNoWindows, &Limits::backgroundIdle})
        EXPECT_EQ(Limits::steps(f), (std::vector<double>{900, 1800, 3600, 7200, 14400}));
    EXPECT_EQ(Limits::steps(&Limits::appUnused), (std::vector<double>{3600, 7200, 14400, 28800, 86400}));
    EXPECT_EQ(Limits::steps(&Limits::cpuHogWindow), (std::vector<double>{300, 600, 900, 1800, 3600}));
    EXPECT_TRUE(Limits::steps(&Limits::cpuHogShare).empty());

    EXPECT_EQ(Limits::items(&Limits::windowIdle, 7200), Limits::steps(&Limits::windowIdle));
    EXPECT_EQ(Limits::items(&Limits::windowIdle, 5400),
              (std::vector<double>{1800, 3600, 5400, 7200, 14400, 28800, 86400, 604800}));
    EXPECT_EQ(Limits::items(&Limits::windowIdle, 1000000).back(), 1000000);
    EXPECT_EQ(Limits::items(&Limits::windowIdle, 60).front(), 60);
    EXPECT_EQ(Limits::items(&Limits::cpuHogShare, 0.8), std::vector<double>{0.8});

    EXPECT_EQ(UsageAlerts::coreSteps(), (std::vector<double>{1, 2, 4, 8}));
    EXPECT_EQ(UsageAlerts::windowSteps(), (std::vector<double>{300, 600, 900, 1800}));
    EXPECT_EQ(Config::allBrowsers(), installedBrowsers(defaultInstallPlaces())); // this machine's, from the table
    EXPECT_EQ(Config::speedBudgetChoices(), (std::vector<std::int64_t>{5, 10, 20, 50, 100, 200}));
}

TEST(SettingsChoices, clampHorizonAndProxyRules) {
    struct Case {
        double in, out;
    };
    for (const auto& c : {Case{30, 60}, Case{2592000, 604800}, Case{3600, 3600}, Case{-1, 60}})
        EXPECT_EQ(Limits::clamped(c.in), c.out) << c.in;

    Limits l;
    EXPECT_EQ(l.cpuHorizon(), 3720);
    l.cpuHogWindow = 7200;
    EXPECT_EQ(l.cpuHorizon(), 7320);
    l.devServerIdle = 9000;
    EXPECT_EQ(l.cpuHorizon(), 9120);

    Config c = Config::fresh(Date{});
    EXPECT_EQ(c.proxyRules(), (ProxyRules{{}, Config::defaultNeverHosts()}));
    c.sslProxyHosts = {"b.example", "a.example"};
    c.sslNeverHosts = {"z"};
    EXPECT_EQ(c.proxyRules(), (ProxyRules{{"b.example", "a.example"}, {"z"}}));
}

TEST(SettingsLabels, durationsAndCores) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {1800, "30 minutes"}, {3600, "1 hour"},   {14400, "4 hours"},   {86400, "1 day"},
        {259200, "3 days"},   {604800, "1 week"}, {1209600, "2 weeks"}, {129600, "36 hours"},
        {5400, "1h 30m"},     {90, "1m"},         {45, "45s"},          {0, "0s"},
        {59.6, "1 minute"},   {60, "1 minute"},   {120, "2 minutes"},   {3000, "50 minutes"},
        {0.4, "0s"},          {-30, "0s"},        {3599.5, "1 hour"},   {7260, "2h 01m"},
    };
    for (const auto& c : cases) EXPECT_EQ(Limits::label(c.seconds), c.text) << c.seconds;

    struct CoreCase {
        double cores;
        const char* text;
    };
    for (const auto& c :
         {CoreCase{1, "1 core"}, CoreCase{2, "2 cores"}, CoreCase{8, "8 cores"}, CoreCase{0.5, "0.5 cores"},
          CoreCase{1.25, "1.25 cores"}, CoreCase{0.1, "0.1 cores"}, CoreCase{64, "64 cores"}})
        EXPECT_EQ(UsageAlerts::coresLabel(c.cores), c.text) << c.cores;
}
