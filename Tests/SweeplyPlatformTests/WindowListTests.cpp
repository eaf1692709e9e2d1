#include <gtest/gtest.h>

#include "SpacesReader.hpp"
#include "UserActivity.hpp"
#include "WindowList.hpp"

using namespace sweeply;

namespace {

ServerWindow entry(std::uint32_t n, std::int32_t pid = 10, ScreenFrame bounds = {0, 0, 300, 200}) {
    return ServerWindow{.number = n, .layer = 0, .pid = pid, .bounds = bounds};
}

std::vector<std::uint32_t> ids(const std::vector<WindowInfo>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& w : list) out.push_back(w.id);
    return out;
}

const std::vector<RunningApp> apps = {
    {.pid = 10, .name = "Editor"},
    {.pid = 10, .name = "Shadow"}, // a second app with the same pid does not count
    {.pid = 20, .name = "Agent", .policy = AppPolicy::accessory},
    {.pid = 30, .name = ""},
};

} // namespace

TEST(WindowListJoin, filters) {
    struct Case {
        const char* name;
        ServerWindow window;
        bool listed;
    };
    auto with = [](auto change) {
        auto w = entry(1);
        change(w);
        return w;
    };
    const Case cases[] = {
        {"plain", entry(1), true},
        {"exactly 100 x 60", entry(1, 10, {0, 0, 100, 60}), true},
        {"99.9 wide", entry(1, 10, {0, 0, 99.9, 60}), false},
        {"59.9 high", entry(1, 10, {0, 0, 100, 59.9}), false},
        {"no bounds", with([](ServerWindow& w) { w.bounds.reset(); }), false},
        {"alpha 0", with([](ServerWindow& w) { w.alpha = 0; }), false},
        {"alpha 0.5", with([](ServerWindow& w) { w.alpha = 0.5; }), true},
        {"no layer", with([](ServerWindow& w) { w.layer.reset(); }), false},
        {"layer 1", with([](ServerWindow& w) { w.layer = 1; }), false},
        {"no pid", with([](ServerWindow& w) { w.pid.reset(); }), false},
        {"accessory app", entry(1, 20), false},
        {"not an app", entry(1, 99), false},
    };
    for (const auto& c : cases) {
        WindowList::Titles seen;
        EXPECT_EQ(WindowList::join({c.window}, apps, {}, {}, seen).size(), c.listed ? 1u : 0u) << c.name;
    }
}

TEST(WindowListJoin, namesAndTitles) {
    WindowList::Titles seen;
    auto named = entry(2);
    named.name = "server name";
    auto emptyTitle = entry(3);
    emptyTitle.name = "server name";
    const auto list = WindowList::join({entry(1), named, emptyTitle, entry(4, 30)}, apps, {1, 3},
                                       {{1, "Doc"}, {3, ""}}, seen);
    ASSERT_EQ(ids(list), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(list[0].app, "Editor");
    EXPECT_EQ(list[0].title, "Doc");
    EXPECT_TRUE(list[0].axSeen);
    EXPECT_EQ(list[1].title, "server name");
    EXPECT_FALSE(list[1].axSeen);
    EXPECT_EQ(list[2].title, ""); // an empty app title wins over the server's name
    EXPECT_EQ(list[3].app, "?");
    EXPECT_EQ(list[0].frame, (ScreenFrame{0, 0, 300, 200}));
}

TEST(WindowListJoin, remembersTitlesWhileTheWindowLives) {
    WindowList::Titles seen;
    auto w = entry(5);
    w.name = "server name";
    WindowList::join({w}, apps, {5}, {{5, "First"}}, seen);
    // The app stopped answering: the last title stays, no longer seen.
    auto again = WindowList::join({w}, apps, {}, {}, seen);
    EXPECT_EQ(again.at(0).title, "First");
    EXPECT_FALSE(again.at(0).axSeen);
    // A newer title replaces it.
    EXPECT_EQ(WindowList::join({w}, apps, {5}, {{5, "Second"}}, seen).at(0).title, "Second");
    // Gone from the list: forgotten; the number reused later falls back to the server's name.
    WindowList::join({}, apps, {}, {}, seen);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(WindowList::join({w}, apps, {}, {}, seen).at(0).title, "server name");
}

TEST(WindowListJoin, rememberedMergesAndPrunes) {
    EXPECT_EQ(WindowList::remembered({{1, "old"}, {2, "kept"}, {3, "dead"}},
                                     {{1, "new"}, {4, "fresh"}, {9, "x"}}, {1, 2, 4}),
              (WindowList::Titles{{1, "new"}, {2, "kept"}, {4, "fresh"}}));
}

TEST(UserActivityRule, idleAndLock) {
    struct Case {
        std::optional<double> idle;
        bool locked, active;
    };
    for (auto c : {Case{0, false, true}, Case{119.9, false, true}, Case{120, false, false},
                   Case{5, true, false}, Case{std::nullopt, false, true}, Case{std::nullopt, true, false}})
        EXPECT_EQ(UserActivity::active(c.idle, c.locked), c.active) << c.idle.value_or(-1) << " " << c.locked;
}
