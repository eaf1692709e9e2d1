#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Base/Json.hpp"
#include "Browser/BrowserReader.hpp"
#include "Browser/TabCloser.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

const std::string chrome = "chromium";
const std::string canary = "google-chrome";
const std::string safari = "firefox-esr";

// Joins fields with the unit separator and ends the record with the record separator.
std::string rec(std::initializer_list<std::string> fields) {
    std::string out;
    for (const auto& f : fields) out += (out.empty() ? "" : "\x1f") + f;
    return out + "\x1e";
}

BrowserTab tab(const std::string& browser, std::optional<std::string> tabID,
               std::string url = "https://a.example/") {
    return BrowserTab{.browser = browser, .windowID = 7, .tabID = std::move(tabID), .url = std::move(url)};
}

} // namespace

TEST(BrowserRequests, readNamesTheBrowserAsData) {
    EXPECT_EQ(Json::parse(BrowserReader::readScript(chrome)), (Json{{"browser", "chromium"}, {"cmd", "read"}}));
    // A hostile id stays one JSON string.
    const auto hostile = Json::parse(BrowserReader::readScript("x\",\"cmd\":\"closeWindow"));
    EXPECT_EQ(hostile["cmd"], "read");
    EXPECT_EQ(hostile["browser"], "x\",\"cmd\":\"closeWindow");
}

TEST(BrowserParse, tabRecords) {
    struct Case {
        const char* name;
        std::string record;
        std::optional<BrowserTab> tab;
    };
    const BrowserTab base{.browser = chrome,
                          .windowID = 12,
                          .tabID = "345",
                          .index = 2,
                          .url = "https://x/",
                          .title = "T",
                          .active = true,
                          .front = false};
    auto with = [&](auto change) {
        auto t = base;
        change(t);
        return std::optional(t);
    };
    const Case cases[] = {
        {"plain", rec({"12", "345", "2", "true", "false", "https://x/", "T"}), base},
        {"padded window id", rec({" \n12\t", "345", "2", "true", "false", "https://x/", "T"}), base},
        {"signed window id", rec({"+12", "345", "2", "true", "false", "https://x/", "T"}), base},
        {"negative window id", rec({"-12", "345", "2", "true", "false", "https://x/", "T"}),
         with([](BrowserTab& t) { t.windowID = -12; })},
        {"no tab id", rec({"12", "", "2", "true", "false", "https://x/", "T"}),
         with([](BrowserTab& t) { t.tabID.reset(); })},
        {"True is false", rec({"12", "345", "2", "True", "true", "https://x/", "T"}),
         with([](BrowserTab& t) { t.active = false, t.front = true; })},
        {"hostile title", rec({"12", "345", "2", "true", "false", "https://x/\"\\", "a \"b\" \\c\nd"}),
         with([](BrowserTab& t) { t.url = "https://x/\"\\", t.title = "a \"b\" \\c\nd"; })},
        {"empty url and title", rec({"12", "345", "2", "true", "false", "", ""}),
         with([](BrowserTab& t) { t.url = "", t.title = ""; })},
        {"padded index", rec({"12", "345", " 2", "true", "false", "https://x/", "T"}), std::nullopt},
        {"empty window id", rec({"", "345", "2", "true", "false", "https://x/", "T"}), std::nullopt},
        {"window id 1a", rec({"1a", "345", "2", "true", "false", "https://x/", "T"}), std::nullopt},
        {"sign only", rec({"-", "345", "2", "true", "false", "https://x/", "T"}), std::nullopt},
        {"out of range", rec({"99999999999999999999", "345", "2", "true", "false", "https://x/", "T"}),
         std::nullopt},
        {"six fields", rec({"12", "345", "2", "true", "false", "https://x/"}), std::nullopt},
        {"eight fields", rec({"12", "345", "2", "true", "false", "https://x/", "T", "x"}), std::nullopt},
        {"window record", rec({"W", "12", "0 0 10 10", "n"}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tabs = BrowserReader::parse(c.record, chrome);
        if (!c.tab) {
            EXPECT_TRUE(tabs.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(tabs.size(), 1u) << c.name;
        EXPECT_EQ(tabs[0], *c.tab) << c.name;
    }
}

TEST(BrowserParse, windowRecords) {
    struct Case {
        const char* name;
        std::string record;
        std::optional<ScreenFrame> frame;
    };
    const Case cases[] = {
        {"integers", rec({"W", "5", "0 25 1440 900", "Name"}), ScreenFrame{0, 25, 1440, 875}},
        {"fractions", rec({"W", "5", "0.0 25.0 1440.0 900.0", "Name"}), ScreenFrame{0, 25, 1440, 875}},
        {"double spaces", rec({"W", "5", "0  25 1440 900 ", "Name"}), ScreenFrame{0, 25, 1440, 875}},
        {"a word among numbers", rec({"W", "5", "0 x 25 1440 900", "Name"}), ScreenFrame{0, 25, 1440, 875}},
        {"negative origin", rec({"W", "5", "-1440 0 0 900", "Name"}), ScreenFrame{-1440, 0, 1440, 900}},
        {"padded W", rec({"\nW ", "5", "0 25 1440 900", "Name"}), ScreenFrame{0, 25, 1440, 875}},
        {"three numbers", rec({"W", "5", "0 25 1440", "Name"}), std::nullopt},
        {"five numbers", rec({"W", "5", "0 25 1440 900 3", "Name"}), std::nullopt},
        {"padded id", rec({"W", " 5", "0 25 1440 900", "Name"}), std::nullopt},
        {"lower w", rec({"w", "5", "0 25 1440 900", "Name"}), std::nullopt},
        {"five fields", rec({"W", "5", "0 25 1440 900", "Name", ""}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto windows = BrowserReader::parseWindows(c.record, safari);
        if (!c.frame) {
            EXPECT_TRUE(windows.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(windows.size(), 1u) << c.name;
        EXPECT_EQ(windows[0], (BrowserWindow{safari, 5, *c.frame, "Name"})) << c.name;
    }
}

TEST(BrowserParse, mixedAnswerFeedsBothParsers) {
    // A window whose tab lists changed while read: its window record without tabs; a Safari-style gap in the
    // indexes; a trailing line break as the tool prints it.
    const auto answer =
        rec({"3", "", "1", "true", "true", "https://a/", "A"}) +
        rec({"3", "", "3", "false", "true", "https://c/", "C"}) + rec({"W", "3", "0 0 800 600", "A"}) +
        rec({"4", "", "1", "false", "false", "u", "t"}) + rec({"W", "9", "0 0 800 600", "Private"}) + "\n";
    const auto tabs = BrowserReader::parse(answer, safari);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[1].index, 3);
    EXPECT_EQ(tabs[2].windowID, 4); // tabs of a window whose record did not come still stand
    EXPECT_EQ(BrowserReader::parseWindows(answer, safari).size(), 2u);
    EXPECT_EQ(tabs, BrowserReader::parse(answer.substr(0, answer.size() - 1), safari));
}

TEST(BrowserRead, perBrowserOutcomes) {
    std::vector<std::string> asked;
    const auto runner = [&](const std::string& script, double timeout) -> std::optional<ShellResult> {
        EXPECT_EQ(timeout, 10);
        for (const auto& b : {chrome, canary, safari, std::string("com.example.gone"),
                              std::string("com.example.slow"), std::string("com.example.broken")})
            if (Json::parse(script)["browser"] == b) {
                asked.push_back(b);
                if (b == chrome)
                    return ShellResult{0, "\n" + rec({"1", "11", "1", "true", "true", "u", "t"}) + "\n", ""};
                if (b == canary) return ShellResult{1, "", std::string(BrowserReader::notConnected)};
                if (b == safari) return ShellResult{0, rec({"W", "2", "0 0 100 100", "w"}), ""};
                if (b == "com.example.slow")
                    return ShellResult{-1, "", std::string(BrowserReader::notConnected), true};
                if (b == "com.example.broken") return ShellResult{1, "", "syntax error"};
                return std::nullopt; // the tool did not start
            }
        ADD_FAILURE() << "unexpected script";
        return std::nullopt;
    };
    const std::set<std::string> running = {
        chrome, canary, safari, "com.example.gone", "com.example.slow", "com.example.broken"};
    const auto r = BrowserReader::read(running,
                                       {safari, chrome, "com.example.notrunning", chrome, canary,
                                        "com.example.gone", "com.example.slow", "com.example.broken"},
                                       runner);
    EXPECT_EQ(asked, (std::vector<std::string>{safari, chrome, canary, "com.example.gone", "com.example.slow",
                                               "com.example.broken"}));
    ASSERT_EQ(r.tabs.size(), 1u);
    EXPECT_EQ(r.tabs[0].browser, chrome);
    ASSERT_EQ(r.windows.size(), 1u);
    EXPECT_EQ(r.windows[0].browser, safari);
    EXPECT_EQ(r.denied, std::vector<std::string>{canary});

    asked.clear();
    const auto none = BrowserReader::read(running, {}, runner);
    EXPECT_TRUE(none.tabs.empty() && none.windows.empty() && none.denied.empty() && asked.empty());
    EXPECT_TRUE(BrowserReader::read({}, {chrome}, runner).tabs.empty());
    EXPECT_TRUE(asked.empty());
}

TEST(BrowserTabRequests, tabIdGuard) {
    for (std::optional<std::string> bad :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("12a4"),
          std::optional<std::string>("-1"), std::optional<std::string>("1\" or \"2"),
          std::optional<std::string>("１"), std::optional<std::string>("1234567890123456")}) {
        EXPECT_EQ(BrowserReader::showScript(tab(chrome, bad)), std::nullopt) << bad.value_or("<none>");
        EXPECT_EQ(BrowserReader::closeScript(tab(safari, bad), false), std::nullopt)
            << bad.value_or("<none>");
    }
}

TEST(BrowserTabRequests, exactFields) {
    const auto hostile = R"(https://a.example/?q="x"\y)";
    EXPECT_EQ(Json::parse(*BrowserReader::showScript(tab(chrome, "1234", hostile))),
              (Json{{"browser", "chromium"}, {"cmd", "show"}, {"window", 7}, {"tab", 1234}}));
    for (bool evenShown : {false, true})
        EXPECT_EQ(Json::parse(*BrowserReader::closeScript(tab(safari, "1234", hostile), evenShown)),
                  (Json{{"browser", "firefox-esr"},
                        {"cmd", "closeTab"},
                        {"window", 7},
                        {"tab", 1234},
                        {"url", hostile},
                        {"evenShown", evenShown}}));
    EXPECT_EQ(Json::parse(BrowserReader::closeWindowScript(chrome, 42, {"https://a/", "b\"\\"})),
              (Json{{"browser", "chromium"}, {"cmd", "closeWindow"}, {"window", 42}, {"urls", {"https://a/", "b\"\\"}}}));
    EXPECT_EQ(Json::parse(BrowserReader::closeWindowScript(chrome, 42, {}))["urls"], Json::array());
}

TEST(BrowserRun, repliesOnlyOnCleanExit) {
    struct Case {
        std::optional<ShellResult> result;
        std::optional<std::string> reply;
    };
    const Case cases[] = {
        {ShellResult{0, " closed\n", ""}, "closed"},
        {ShellResult{0, "", ""}, ""},
        {ShellResult{1, "closed", std::string(BrowserReader::notConnected)}, std::nullopt},
        {ShellResult{-1, "closed", "", true}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argsSeen;
        const auto reply = BrowserReader::run("s", 5, [&](const std::string& script, double timeout) {
            EXPECT_EQ(script, "s");
            EXPECT_EQ(timeout, 5);
            return c.result;
        });
        EXPECT_EQ(reply, c.reply);
    }
}

TEST(TabCloserTest, tenCallsNeverOverlap) {
    std::atomic<int> running = 0, most = 0, calls = 0;
    const auto runner = [&](const std::string&, double timeout) -> std::optional<ShellResult> {
        EXPECT_EQ(timeout, 5);
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
        ++calls;
        return ShellResult{0, "closed\n", ""};
    };
    std::vector<std::thread> threads;
    std::atomic<int> closed = 0;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&] {
            if (TabCloser::shared().run("close", runner) == "closed") ++closed;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(closed, 10);
    EXPECT_EQ(most, 1);
}
