#include <gtest/gtest.h>

#include "Panes/Windows/ClosedTabsModel.hpp"

using namespace sweeply;
using namespace sweeply::ClosedTabsSection;

namespace {

ClosedTab entry(const std::string& id, std::optional<std::string> group = std::nullopt,
                const std::string& browser = "com.google.Chrome", const std::string& url = "https://example.com/") {
    return ClosedTab{.id = id, .browser = browser, .url = url, .title = id, .group = std::move(group)};
}

std::vector<std::string> ids(const std::vector<ClosedTab>& tabs) {
    std::vector<std::string> out;
    for (const auto& t : tabs) out.push_back(t.id);
    return out;
}

} // namespace

TEST(ClosedTabsRows, windowsFoldAtTheirNewestTabInLoggedOrder) {
    // Newest first, as the log is held.
    const std::vector<ClosedTab> log{entry("w3", "W"), entry("s1"), entry("w2", "W"), entry("w1", "W"),
                                     entry("x1", "X"), entry("n1"), entry("n2")};
    const auto out = rows(log);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_TRUE(out[0].window());
    EXPECT_EQ(out[0].id(), "W");
    EXPECT_EQ(ids(out[0].tabs), (std::vector<std::string>{"w1", "w2", "w3"}));
    EXPECT_EQ(out[1].id(), "s1");
    EXPECT_FALSE(out[2].window()) << "a group with one entry is a tab row";
    EXPECT_EQ(out[2].id(), "x1");
    EXPECT_EQ(out[3].id(), "n1") << "entries without a group never merge";
    EXPECT_EQ(out[4].id(), "n2");
}

TEST(ClosedTabsRows, theCapShowsTheNewest300AndCutsGroups) {
    struct Case {
        std::size_t total;
        std::size_t shownCount;
        std::optional<std::string> overflow;
    };
    const Case cases[] = {{0, 0, std::nullopt}, {300, 300, std::nullopt}, {301, 300, "Showing the newest 300 of 301."}};
    for (const auto& c : cases) {
        std::vector<ClosedTab> log;
        for (std::size_t i = 0; i < c.total; ++i) log.push_back(entry("e" + std::to_string(i)));
        EXPECT_EQ(shown(log).size(), c.shownCount) << c.total;
        EXPECT_EQ(overflowText(log.size()), c.overflow) << c.total;
    }

    // A group of three of which the cap shows one gives a tab row; of which it shows two, a window of two.
    for (const int before : {299, 298}) {
        std::vector<ClosedTab> log;
        for (int i = 0; i < before; ++i) log.push_back(entry("e" + std::to_string(i)));
        for (const char* id : {"a3", "a2", "a1"}) log.push_back(entry(id, "A"));
        const auto cut = rows(shown(log));
        ASSERT_EQ(cut.size(), std::size_t(before + 1));
        if (before == 299) {
            EXPECT_FALSE(cut.back().window());
            EXPECT_EQ(cut.back().id(), "a3");
        } else {
            EXPECT_TRUE(cut.back().window());
            EXPECT_EQ(ids(cut.back().tabs), (std::vector<std::string>{"a2", "a3"}));
        }
    }
}

TEST(ClosedTabsOrder, closedWindowRowsAddNoRangeIDs) {
    const auto list = rows({entry("s1"), entry("w2", "W"), entry("w1", "W"), entry("s2")});
    EXPECT_EQ(order(list, {}), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(order(list, {"W"}), (std::vector<std::string>{"s1", "w1", "w2", "s2"}));
}

TEST(ClosedTabsPicks, restoreCountsOnlyReopenablePicksInShownOrder) {
    const std::vector<ClosedTab> shownTabs{entry("a"), entry("b", {}, "com.apple.Safari", "about:blank"), entry("c"),
                                           entry("d", {}, "com.google.Chrome", "--incognito")};
    EXPECT_EQ(ids(picks(shownTabs, {"d", "c", "b", "a", "gone"})), (std::vector<std::string>{"a", "c"}));
}

TEST(ClosedTabsSource, namesBrowserAndChromeProfile) {
    struct Case {
        std::string browser;
        std::optional<BrowserProfile> profile;
        std::string text;
    };
    const Case cases[] = {
        {"com.google.Chrome", BrowserProfile{"Profile 2", "Work"}, "Google Chrome · Work"},
        {"com.google.Chrome.canary", std::nullopt, "Chrome Canary · profile unknown"},
        {"com.apple.Safari", BrowserProfile{"x", "ignored"}, "Browser of another system"},
        {"firefox", std::nullopt, "Firefox"},
        {"org.example.browser", std::nullopt, "org.example.browser"}, // unknown ids stay as they are
    };
    for (const auto& c : cases) {
        auto t = entry("id", {}, c.browser);
        t.profile = c.profile;
        EXPECT_EQ(source(t), c.text);
    }
    const auto window = rows({entry("w2", "W"), entry("w1", "W")}).front();
    EXPECT_EQ(windowTitle(window), "Google Chrome · profile unknown · 2 tabs");
    EXPECT_TRUE(windowPickLabel(window).startsWith(
        QStringLiteral("Select the 2 tabs of the Google Chrome · profile unknown window closed ")));
    EXPECT_TRUE(disclosureLabel(window, true).startsWith(QStringLiteral("Hide the tabs of the ")));
}
