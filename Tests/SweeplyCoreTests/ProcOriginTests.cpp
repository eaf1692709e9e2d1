#include <gtest/gtest.h>

#include "Model/ProcOrigin.hpp"

using namespace sweeply;

namespace {

Proc proc(std::int32_t pid, std::int32_t ppid, std::string name, std::string path = "/usr/bin/x",
          std::optional<std::int32_t> responsible = std::nullopt,
          std::optional<std::string> cwd = std::nullopt) {
    return Proc{.pid = pid,
                .ppid = ppid,
                .uid = 501,
                .name = std::move(name),
                .path = std::move(path),
                .cwd = std::move(cwd),
                .responsible = responsible};
}

Snapshot scene() {
    Snapshot s;
    s.apps = {RunningApp{.pid = 50, .name = "Terminal", .policy = AppPolicy::regular},
              RunningApp{.pid = 60, .name = "Menu Helper", .policy = AppPolicy::accessory},
              RunningApp{.pid = 70,
                         .name = "Editor",
                         .bundlePath = "/Applications/Other.app",
                         .policy = AppPolicy::regular}};
    s.procs = {
        proc(50, 1, "Terminal"),
        proc(60, 50, "helper"),
        proc(61, 60, "sh"),
        proc(80, 1, "Code Helper", "/Applications/Code.app/Contents/Frameworks/H.app/Contents/MacOS/H"),
        proc(90, 91, "loop-a"),
        proc(91, 90, "loop-b"),
        proc(70, 1, "Editor", "/Applications/Wrong.app/Contents/MacOS/Editor")};
    return s;
}

} // namespace

TEST(ProcOriginOf, foldersAndStarters) {
    const auto s = scene();
    const std::string home = "/home/ann";
    struct Case {
        Proc p;
        ProcOrigin expected;
    };
    const Case cases[] = {
        {proc(1, 1, "x", "/usr/bin/x", std::nullopt, home), {"~", home, std::nullopt}},
        {proc(2, 1, "x", "/usr/bin/x", std::nullopt, home + "/src/app"),
         {"~/src/app", home + "/src/app", std::nullopt}},
        {proc(3, 1, "x", "/usr/bin/x", std::nullopt, home + "ie/src"),
         {home + "ie/src", home + "ie/src", std::nullopt}},
        {proc(4, 1, "x", "/usr/bin/x", 4), {}},
        {proc(5, 1, "x", "/usr/bin/x", 1), {}},
        {proc(6, 50, "x", "/usr/bin/x", 999), {std::nullopt, std::nullopt, "started by Terminal"}},
        {proc(7, 80, "x", "/usr/bin/x", 70), {std::nullopt, std::nullopt, "started by Editor"}},
        {proc(8, 80, "x"), {std::nullopt, std::nullopt, "started by Code"}},
        {proc(9, 61, "x"), {std::nullopt, std::nullopt, "started by sh"}},
        {proc(10, 50, "x", "/usr/bin/x", std::nullopt, home), {"~", home, "started by Terminal"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcOrigin::of(c.p, s, home), c.expected) << c.p.pid;
    EXPECT_EQ(ProcOrigin::name(12345, s), std::nullopt);
}

TEST(ProcOriginHostApp, walksToTheRegularApp) {
    const auto s = scene();
    struct Case {
        Proc p;
        std::optional<std::int32_t> host;
    };
    const Case cases[] = {
        {proc(50, 1, "Terminal"), 50},
        {proc(5, 61, "x", "/usr/bin/x", 70), 70}, // a regular responsible app wins over the chain
        {proc(5, 61, "x", "/usr/bin/x", 60), 50}, // accessory apps are skipped on the way up
        {proc(5, 90, "x"), std::nullopt},         // a looping chain
        {proc(5, 1, "x"), std::nullopt},
        {proc(5, 4242, "x"), std::nullopt}, // parent not in the sample
    };
    for (const auto& c : cases) EXPECT_EQ(ProcOrigin::hostApp(c.p, s), c.host) << c.p.pid << "/" << c.p.ppid;
}
