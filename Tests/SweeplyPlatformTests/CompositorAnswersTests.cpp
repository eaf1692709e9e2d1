#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Base/JsonNesting.hpp"
#include "KWinReport.hpp"
#include "Session.hpp"
#include "Shared/FakeSway.hpp"
#include "Shared/TempDir.hpp"
#include "SwayTree.hpp"
#include "WindowServer.hpp"
#include "linux/SwayIpc.hpp"

using namespace sweeply;
using sweeply::testing::FakeSway;
using Clock = std::chrono::steady_clock;

namespace {

// A window `levels` containers down, each container two JSON levels.
std::string windowAtDepth(int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += R"({"type":"con","nodes":[)";
    out += R"({"type":"con","id":7,"pid":70,"name":"deep"})";
    for (int i = 0; i < levels; ++i) out += "]}";
    return out;
}

} // namespace

// The decoders of the compositors' answers recurse or copy once per level: past the JSON bound a text is
// no answer, and a real one, however deep its containers, still reads.
TEST(CompositorAnswers, decodersRefuseTextsNestedPastTheBound) {
    struct Case {
        const char* name;
        std::string text;
        bool sway, read;
    };
    const int within = int(maxJsonNesting) / 2 - 1; // the window's own object is one more level
    const Case cases[] = {
        {"a tree 50,000 containers deep", FakeSway::nestedTree(FakeSway::nestedDepth), true, false},
        {"a window within the bound", windowAtDepth(within), true, true},
        {"a window one container past it", windowAtDepth(within + 1), true, false},
        {"arrays past the bound inside a tree", R"({"nodes":[)" + std::string(100'000, '[') + "]}", true,
         false},
        {"a report 50,000 deep",
         R"({"windows":[)" + std::string(50'000, '[') + std::string(50'000, ']') + "]}", false, false},
        {"a report whose frame nests past the bound",
         R"({"windows":[{"number":1,"frame":)" + std::string(600, '[') + std::string(600, ']') + "}]}", false,
         false},
        {"a report within the bound",
         R"({"windows":[{"number":1,"pid":5,"frame":[0,0,10,10],"x":)" + std::string(500, '[') +
             std::string(500, ']') + "}]}",
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sway) {
            const auto layout = SwayTree::parse(c.text);
            ASSERT_EQ(layout.has_value(), c.read);
            if (c.read) {
                ASSERT_EQ(layout->windows.size(), 1u);
                EXPECT_EQ(layout->windows[0].pid, 70);
            }
        } else {
            const auto state = KWinReport::parse(c.text);
            ASSERT_EQ(state.has_value(), c.read);
            if (c.read) {
                ASSERT_EQ(state->windows.size(), 1u);
                EXPECT_EQ(state->windows[0].pid, 5);
            }
        }
    }
}

// A number a window's field cannot hold (a real number far out of range, one past 64 bits, a fraction)
// never becomes an integer: such a window is left out, or only that field is, and its neighbours read.
TEST(CompositorAnswers, numbersOutOfRangeNeverBecomeIntegers) {
    struct Case {
        const char* name;
        std::string id, pid;
        bool listed;
        std::optional<std::int32_t> pidRead;
    };
    const Case cases[] = {
        {"in range", "9", "300", true, 300},
        {"a whole real number", "9.0", "300.0", false, std::nullopt}, // a pid must be an integer to be a view
        {"an id of 7.67e70", "7.67e70", "300", false, std::nullopt},
        {"an id below the 64-bit range", "-1e300", "300", false, std::nullopt},
        {"an id past the signed 64-bit range", "18446744073709551615", "300", false, std::nullopt},
        {"a fractional id", "9.5", "300", false, std::nullopt},
        {"a pid past 32 bits", "9", "4294967296", true, std::nullopt},
        {"a pid past 64 bits", "9", "18446744073709551615", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = R"({"nodes":[{"type":"workspace","name":"1","nodes":[{"type":"con","id":)" + c.id +
                          R"(,"pid":)" + c.pid +
                          R"(,"name":"odd"},{"type":"con","id":4,"pid":40,"name":"good"}]}]})";
        const auto layout = SwayTree::parse(tree);
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->windows.size(), c.listed ? 2u : 1u);
        EXPECT_EQ(layout->windows.back().id, 4);
        if (c.listed) EXPECT_EQ(layout->windows[0].pid, c.pidRead);

        const auto report = KWinReport::parse(R"({"desktops":)" + c.id + R"(,"windows":[{"number":)" + c.id +
                                              R"(,"pid":)" + c.pid + R"(,"xWindow":)" + c.id +
                                              R"(},{"number":4,"pid":40}],"panels":[)" + c.pid + "]}");
        ASSERT_TRUE(report);
        const bool numbered = std::string_view(c.id) == "9" || std::string_view(c.id) == "9.0";
        ASSERT_EQ(report->windows.size(), numbered ? 2u : 1u);
        EXPECT_EQ(report->windows.back().number, 4u);
        EXPECT_EQ(report->desktops, numbered ? 9 : 0);
        // KWin's report is read by value: a whole real number is its integer, 0 stands for unknown.
        const std::int32_t kwinPid = std::string_view(c.pid).starts_with("300") ? 300 : 0;
        if (numbered) {
            EXPECT_EQ(report->windows[0].xWindow, 9u);
            EXPECT_EQ(report->windows[0].pid, kwinPid);
        }
        EXPECT_EQ(report->panels, kwinPid ? std::vector<std::int32_t>{kwinPid} : std::vector<std::int32_t>{});
    }
}

// One deadline for the whole answer and a bound on its size: an answer that claims too much, drips or
// never comes ends within the answer's time, as does a question whose first try fails.
TEST(CompositorAnswers, everyAnswerHasOneDeadlineAndASizeBound) {
    struct Case {
        const char* name;
        FakeSway::Answer answer;
        bool answered;
        std::chrono::milliseconds within;
    };
    const auto bound = swayipc::answerTime + std::chrono::seconds(3);
    const Case cases[] = {
        {"a tree", FakeSway::Answer::tree, true, std::chrono::seconds(3)},
        {"a nested tree still arrives whole", FakeSway::Answer::nested, true, std::chrono::seconds(3)},
        {"a claim past the size bound", FakeSway::Answer::oversized, false, std::chrono::seconds(3)},
        {"a byte every few seconds", FakeSway::Answer::drip, false, bound},
        {"no answer at all", FakeSway::Answer::silent, false, bound},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSway sway(dir / "sway.sock", c.answer);
        ASSERT_TRUE(sway.listening());
        swayipc::Connection conn(sway.path());
        const auto start = Clock::now();
        const auto reply = conn.ask(swayipc::getTree);
        EXPECT_LT(Clock::now() - start, c.within);
        EXPECT_EQ(reply.has_value(), c.answered);
        if (!c.answered)
            EXPECT_GE(Clock::now() - start, c.answer == FakeSway::Answer::oversized
                                                ? std::chrono::milliseconds(0)
                                                : swayipc::answerTime - std::chrono::milliseconds(50));
    }
}

// The session is chosen without waiting on the compositor's answers; one that answers badly gives no windows
// and no crash, and every read of it waits at most one answer's time.
TEST(CompositorAnswers, theSessionDoesNotWaitOnAHostileCompositor) {
    TempDir dir;
    for (const auto answer : {FakeSway::Answer::nested, FakeSway::Answer::oversized, FakeSway::Answer::drip,
                              FakeSway::Answer::silent}) {
        SCOPED_TRACE(int(answer));
        FakeSway sway(dir / "sway.sock", answer);
        ASSERT_TRUE(sway.listening());
        auto start = Clock::now();
        const auto server = connectSession({"wayland", dir / "no-wayland", "sway", sway.path()});
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "waited on the compositor";
        start = Clock::now();
        EXPECT_FALSE(server->trusted());
        EXPECT_TRUE(server->windows().empty());
        EXPECT_EQ(server->focused(), std::nullopt);
        // The failed tree is not asked for again at once: one sample's reads wait on it once.
        EXPECT_LT(Clock::now() - start, swayipc::answerTime + std::chrono::seconds(3));
    }
}

// A compositor that floods the window server's event follower with announcements it never stops sending:
// the tree still reads between them, and the server ends at once when the app quits (well within the bound
// below, which a follower that drains before it looks at its stop overran).
TEST(CompositorAnswers, theWindowServerEndsAtOnceUnderAnEventFlood) {
    const auto within = [](std::chrono::seconds bound, const std::function<bool()>& ready) {
        for (const auto end = Clock::now() + bound; Clock::now() < end;) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ready();
    };
    TempDir dir;
    auto flood = std::make_unique<FakeSway>(dir / "sway.sock", FakeSway::Answer::flood);
    ASSERT_TRUE(flood->listening());
    auto server = connectSession({"wayland", dir / "no-wayland", "sway", flood->path()});
    // Far more events than the socket's buffers hold: the follower is reading the flood.
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return flood->events() > 20'000; }));
    EXPECT_TRUE(server->trusted());
    const auto start = Clock::now();
    auto ended = std::async(std::launch::async, [&] { server.reset(); });
    const bool inTime = ended.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the window server still follows the flood";
    if (!inTime) flood.reset(); // the socket closes, so that the test itself ends
    ended.wait();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    RecordProperty("endedAfterMs", std::to_string(took.count()));
}
