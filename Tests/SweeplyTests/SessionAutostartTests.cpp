#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/SessionAutostart.hpp"
#include "DesktopEntries.hpp"
#include "ProcessTable.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t me = 1000;

void write(const fs::path& p, const std::string& text, bool program = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (program) fs::permissions(p, fs::perms::owner_all);
}

// A machine with three system autostart entries and an LXQt-like session: a session manager (10) that
// started the panel (11) and the window manager (12). Each process's environment lives in a process
// table of files, as /proc has it.
struct Machine {
    TempDir dir;
    fs::path bin = dir.path / "bin", autostart = dir.path / "xdg" / "autostart", proc = dir.path / "proc";
    std::unique_ptr<ProcessTable> table = makeLinuxProcessTable(proc.string(), (dir.path / "dev").string());
    std::vector<Proc> procs = {{.pid = 10, .ppid = 1, .uid = me, .name = "lxqt-session"},
                               {.pid = 11, .ppid = 10, .uid = me, .name = "lxqt-panel"},
                               {.pid = 12, .ppid = 10, .uid = me, .name = "openbox"}};
    SessionProcesses::Facts facts{.windowManager = 12, .panels = {11}};

    Machine() {
        const auto entry = [&](const std::string& id, const std::string& program, const std::string& keys) {
            write(bin / program, std::string("\x7f") + "ELF", true);
            write(autostart / (id + ".desktop"),
                  "[Desktop Entry]\nType=Application\nExec=" + program + "\n" + keys);
        };
        entry("lxqt-qlipper-autostart", "qlipper", "OnlyShowIn=LXQt;\n");
        entry("xfce4-clipman", "xfce4-clipman", "OnlyShowIn=XFCE;\n");
        entry("agent", "agent", "NotShowIn=LXQt;\n");
        for (const auto& p : procs) environment(p.pid, std::nullopt);
    }

    // The environment the process was started with; a variable whose name merely begins the same way
    // stands first, as a decoy.
    void environment(std::int32_t pid, const std::optional<std::string>& desktops) {
        std::string text = std::string("XDG_CURRENT_DESKTOP_OLD=GNOME") + '\0' + "HOME=/home/u" + '\0';
        if (desktops) text += "XDG_CURRENT_DESKTOP=" + *desktops + '\0';
        write(proc / std::to_string(pid) / "environ", text);
    }

    SessionAutostart::Load load(int* loads = nullptr) const {
        return [this, loads](std::string_view desktops) {
            if (loads) ++*loads;
            return DesktopAutostart(
                DesktopAutostart::shownEntries({autostart.string()}, "/nonexistent", desktops),
                {bin.string()});
        };
    }

    // The programs among the entries' that the desktop starts itself.
    std::set<std::string> started(const DesktopAutostart& a) const {
        std::set<std::string> out;
        for (const auto* program : {"qlipper", "xfce4-clipman", "agent"})
            if (a.runs(fs::canonical(bin / program).string(), {program})) out.insert(program);
        return out;
    }
};

} // namespace

// OnlyShowIn=/NotShowIn= are judged by the desktop's name from the app's own environment, else from the
// environment of the session's processes; a tray tool autostarted for LXQt is the desktop's either way.
TEST(SessionAutostart, judgedByTheDesktopsNameFromTheAppOrTheSession) {
    const std::set<std::string> lxqt = {"qlipper"}, unnamed = {"agent"}, xfce = {"xfce4-clipman", "agent"};
    struct Case {
        const char* name;
        std::string own;                                       // the app's XDG_CURRENT_DESKTOP
        std::map<std::int32_t, std::string> desktops;          // pid -> its XDG_CURRENT_DESKTOP
        std::optional<std::uint32_t> panelUser = std::nullopt; // the panel run by another user
        std::set<std::string> started;
        std::string judged;
    };
    const Case cases[] = {
        {"the app's own environment", "LXQt", {}, {}, lxqt, "LXQt"},
        {"the panel's", "", {{11, "LXQt"}}, {}, lxqt, "LXQt"},
        {"the window manager's", "", {{12, "LXQt"}}, {}, lxqt, "LXQt"},
        {"the session manager's, which started the panel", "", {{10, "LXQt"}}, {}, lxqt, "LXQt"},
        {"a panel comes before the session manager", "", {{10, "XFCE"}, {11, "LXQt"}}, {}, lxqt, "LXQt"},
        {"the app's own name wins", "XFCE", {{11, "LXQt"}}, {}, xfce, "XFCE"},
        {"nowhere named", "", {}, {}, unnamed, ""},
        {"another user's panel is not the session", "", {{11, "LXQt"}}, 0u, unnamed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        for (const auto& [pid, name] : c.desktops) m.environment(pid, name);
        if (c.panelUser) m.procs[1].uid = *c.panelUser;
        SessionAutostart autostart(c.own, m.load());
        EXPECT_EQ(m.started(*autostart.get(m.facts, m.procs, *m.table, me)), c.started);
        EXPECT_EQ(autostart.desktops(), c.judged);
    }
}

// A session whose desktop is not up at the app's first sample names it later; the entries are read again
// then, and once named, the session is not asked again.
TEST(SessionAutostart, readsTheEntriesAgainOnceTheSessionNamesItsDesktop) {
    Machine m;
    int loads = 0;
    SessionAutostart autostart("", m.load(&loads));
    const SessionProcesses::Facts before{}; // no panel, no window manager yet
    EXPECT_EQ(m.started(*autostart.get(before, m.procs, *m.table, me)), std::set<std::string>{"agent"});
    m.environment(11, "LXQt");
    EXPECT_EQ(m.started(*autostart.get(before, m.procs, *m.table, me)), std::set<std::string>{"agent"});
    EXPECT_EQ(loads, 1) << "nothing new named: the entries stand";
    EXPECT_EQ(m.started(*autostart.get(m.facts, m.procs, *m.table, me)), std::set<std::string>{"qlipper"});
    EXPECT_EQ(loads, 2);
    m.environment(11, "XFCE");
    EXPECT_EQ(m.started(*autostart.get(m.facts, m.procs, *m.table, me)), std::set<std::string>{"qlipper"});
    EXPECT_EQ(loads, 2);
}
