#include <gtest/gtest.h>

#include "Model/Guards.hpp"

using namespace sweeply;

namespace {

Snapshot sample() {
    Snapshot s;
    s.me = 501;
    s.frontPID = 30;
    s.apps = {
        RunningApp{.pid = 10,
                   .bundleID = "com.apple.finder",
                   .name = "Finder",
                   .bundlePath = "/System/Library/CoreServices/Finder.app"},
        RunningApp{
            .pid = 20, .bundleID = "com.ex.Tool", .name = "Tool", .bundlePath = "/Applications/Tool.app"},
        RunningApp{
            .pid = 30, .bundleID = "com.ex.Front", .name = "Front", .bundlePath = "/Applications/Front.app"},
        RunningApp{.pid = 40, .name = "Editor", .bundlePath = "/opt/editor"},
        RunningApp{
            .pid = 50, .name = "Agent", .bundlePath = "/usr/local/agent", .policy = AppPolicy::accessory},
    };
    return s;
}

Proc proc(std::int32_t pid, std::string name, std::string path, std::optional<std::string> tty = std::nullopt,
          std::uint32_t uid = 501) {
    return Proc{
        .pid = pid, .uid = uid, .name = std::move(name), .path = std::move(path), .tty = std::move(tty)};
}

} // namespace

TEST(GuardsBlock, reasonsInStepOrder) {
    const Allowlist none;
    const Allowlist byName{.apps = {"Tool", "Editor"}, .processes = {"node", "/opt/bin/tool"}};
    const Allowlist byBundle{.apps = {"com.ex.Tool", "com.ex.Helper"}};
    struct Case {
        const char* what;
        Proc proc;
        const Allowlist& allow;
        bool window;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"another user wins over everything", proc(10, "Finder", "", std::nullopt, 0), byName, false,
         "other user"},
        {"empty path before any other test", proc(99, "Finder", ""), byName, false, "unknown path"},
        {"system path without a terminal", proc(99, "cfprefsd", "/usr/sbin/cfprefsd"), none, false, "system"},
        {"system prefix is exact", proc(99, "x", "/usr"), none, false, std::nullopt},
        {"Apple library", proc(99, "x", "/Library/Apple/System/x"), none, true, "system"},
        {"shell on a terminal goes on", proc(99, "zsh", "/bin/zsh", "ttys001"), none, false, std::nullopt},
        {"terminal skips only the system test", proc(99, "Dock", "/bin/Dock", "ttys001"), none, false,
         "protected"},
        {"a regular system app is no system process",
         proc(10, "Finder", "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"), none, false,
         "protected"},
        {"its windows may close",
         proc(10, "Finder", "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"), none, true,
         std::nullopt},
        {"an accessory app under /usr is system", proc(50, "Agent", "/usr/local/agent/agent"), none, false,
         "system"},
        {"protected name closing a window still system",
         proc(98, "Dock", "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock"), none, true, "system"},
        {"front app quit", proc(30, "Front", "/Applications/Front.app/Contents/MacOS/Front"), none, false,
         "in use"},
        {"front app window", proc(30, "Front", "/Applications/Front.app/Contents/MacOS/Front"), none, true,
         std::nullopt},
        {"process by name", proc(99, "node", "/home/u/.nvm/bin/node"), byName, false, "allowlisted"},
        {"process by path", proc(99, "tool", "/opt/bin/tool"), byName, false, "allowlisted"},
        {"empty allowlist", proc(99, "node", "/home/u/.nvm/bin/node"), none, false, std::nullopt},
        {"nested bundle by outermost name",
         proc(99, "Inner", "/Applications/Tool.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner"), byName,
         false, "allowlisted"},
        {"helper of a running app",
         proc(99, "Inner", "/Applications/Tool.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner"), none,
         false, "helper of Tool"},
        {"helper of an app allowlisted by bundle id",
         proc(99, "Helper", "/Applications/Tool.app/Contents/MacOS/H"), byBundle, false, "allowlisted"},
        {"sibling folder with a longer name", proc(99, "x", "/Applications/Tool.app2/x"), none, false,
         std::nullopt},
        {"simulator runtime",
         proc(99, "launchd_sim", "/Users/u/Library/Developer/CoreSimulator/Devices/1/sim"), none, false,
         "helper of Simulator"},
        {"allowlist decides before the simulator",
         proc(99, "node", "/Users/u/Library/Developer/CoreSimulator/node"), byName, false, "allowlisted"},
        {"the app itself by its name without bundle id", proc(40, "editor", "/opt/editor/bin/editor"), byName,
         false, "allowlisted"},
        {"the app itself is no helper of itself", proc(40, "editor", "/opt/editor/bin/editor"), none, false,
         std::nullopt},
    };
    const Snapshot s = sample();
    for (const auto& c : cases) EXPECT_EQ(Guards::block(c.proc, s, c.allow, c.window), c.reason) << c.what;

    Proc withBundle = proc(99, "X", "/opt/x/X");
    withBundle.bundleID = "com.ex.Helper";
    EXPECT_EQ(Guards::block(withBundle, s, byBundle, false), "allowlisted");
    EXPECT_TRUE(Guards::protectedNames().contains("Sweeply"));
    EXPECT_EQ(Guards::protectedNames().size(), 8u);
}

TEST(GuardsBlock, firstContainingAppInListOrderDecides) {
    Snapshot s = sample();
    s.apps.insert(s.apps.begin(),
                  RunningApp{.pid = 60, .name = "Outer", .bundlePath = "/Applications/Tool.app/Contents"});
    EXPECT_EQ(Guards::block(proc(99, "h", "/Applications/Tool.app/Contents/MacOS/h"), s, {}, false),
              "helper of Outer");
    s.frontPID.reset();
    EXPECT_EQ(Guards::block(proc(30, "Front", "/Applications/Front.app/Contents/MacOS/Front"), s, {}, false),
              std::nullopt);
}
