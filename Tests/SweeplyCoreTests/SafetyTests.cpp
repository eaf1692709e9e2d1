#include <gtest/gtest.h>

#include "Model/Safety.hpp"

using namespace sweeply;

namespace {

Action act(ActionKind kind, std::int32_t pid = 1, std::string target = "t") {
    return Action{.kind = kind, .pid = pid, .target = std::move(target)};
}

std::vector<Action> repeat(std::size_t n, ActionKind kind) {
    std::vector<Action> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(act(kind, 1, "t" + std::to_string(i)));
    return out;
}

std::vector<WindowInfo> windows(std::size_t n, std::int32_t pid = 7, bool seen = true) {
    std::vector<WindowInfo> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(WindowInfo{.id = std::uint32_t(i), .pid = pid, .axSeen = seen});
    return out;
}

std::vector<BrowserTab> tabs(std::size_t n, std::int64_t windows = 1, std::string browser = "b") {
    std::vector<BrowserTab> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(BrowserTab{.browser = browser, .windowID = std::int64_t(i) % windows, .url = "u"});
    return out;
}

template <class T> std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Everything familiar, so the last test stays quiet unless a case wants it.
std::set<std::string> knownAll(const std::vector<Action>& actions) {
    std::set<std::string> out;
    for (const auto& a : actions)
        out.insert(std::string(toRaw(a.kind)) + ":" + (a.path ? *a.path : a.target));
    return out;
}

} // namespace

TEST(SafetyHold, closesMoreThanHalfPerKind) {
    Action quit = act(ActionKind::quitApp, 7);
    Action window = act(ActionKind::closeBrowserWindow);
    window.windowTabs = tabs(40);
    struct Case {
        const char* what;
        std::vector<Action> actions;
        std::vector<WindowInfo> windows;
        std::vector<BrowserTab> tabs;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"nothing to do", {}, windows(4), tabs(4), std::nullopt},
        {"exactly half", repeat(2, ActionKind::closeWindow), windows(4), {}, std::nullopt},
        {"three of four",
         repeat(3, ActionKind::closeWindow),
         windows(4),
         {},
         "would close 3 of 4 open windows"},
        {"one of one", repeat(1, ActionKind::closeWindow), windows(1), {}, "would close 1 of 1 open windows"},
        {"none seen",
         repeat(1, ActionKind::closeWindow),
         windows(2, 7, false),
         {},
         "would close 1 of 0 open windows"},
        {"quitting an app closes its seen windows",
         {quit},
         windows(3) + windows(2, 8) + windows(4, 7, false),
         {},
         "would close 3 of 5 open windows"},
        {"a closed window of a quitting app counts twice",
         {quit, act(ActionKind::closeWindow, 7)},
         windows(2) + windows(3, 8),
         {},
         "would close 3 of 5 open windows"},
        {"a terminal's window closes once when its emulator quits too",
         {quit, [] {
              Action stop = act(ActionKind::stopProcess, 9);
              stop.closesWindows = {{0, 1}};
              return stop;
          }()},
         windows(2) + windows(3, 8),
         {},
         std::nullopt},
        {"browser windows before tabs",
         {window, window},
         {},
         tabs(300, 3),
         "would close 2 of 3 open browser windows"},
        {"a window's tabs count as tabs", {window}, {}, tabs(60, 3), "would close 40 of 60 open tabs"},
        {"26 of 50 tabs",
         repeat(26, ActionKind::closeTab),
         {},
         tabs(50, 2),
         "would close 26 of 50 open tabs"},
        {"25 of 50 tabs", repeat(25, ActionKind::closeTab), {}, tabs(50, 2), std::nullopt},
        {"same window id in two browsers counts twice",
         {window},
         {},
         tabs(100, 1, "a") + tabs(100, 1, "b"),
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Safety::holdReason(c.actions, c.windows, c.tabs, knownAll(c.actions)), c.reason) << c.what;

    // Two tabs of one browser window are one browser window: 1 of 1 holds.
    EXPECT_EQ(Safety::holdReason({window}, {}, tabs(100, 1), {}), "would close 1 of 1 open browser windows");
}

TEST(SafetyHold, manyItemsNeverActedOn) {
    const auto twenty = repeat(20, ActionKind::stopProcess);
    EXPECT_EQ(Safety::holdReason(twenty, {}, {}, {}), std::nullopt);
    const auto twentyOne = repeat(21, ActionKind::stopProcess);
    EXPECT_EQ(Safety::holdReason(twentyOne, {}, {}, {}), "21 items Sweeply has never acted on");
    EXPECT_EQ(Safety::holdReason(twentyOne, {}, {}, knownAll(repeat(1, ActionKind::stopProcess))),
              std::nullopt);

    // Identity is kind and path (or target); duplicates each count.
    std::vector<Action> same(21, act(ActionKind::cleanDisk, 1, "Caches"));
    for (auto& a : same) a.path = "/p";
    EXPECT_EQ(Safety::holdReason(same, {}, {}, {"cleanDisk:Caches"}), "21 items Sweeply has never acted on");
    EXPECT_EQ(Safety::holdReason(same, {}, {}, {"cleanDisk:/p"}), std::nullopt);
    EXPECT_EQ(Safety::holdReason(same, {}, {}, {"stopProcess:/p"}), "21 items Sweeply has never acted on");
}
