#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "DesktopEntries.hpp"
#include "LoginItem.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

// Reads one Exec argument back the way a session does: string escapes first, then "%%", then the
// double quotes with their backslash escapes.
std::optional<std::string> readArgument(const std::string& value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
        case 's': unescaped += ' '; break;
        case 'n': unescaped += '\n'; break;
        case 't': unescaped += '\t'; break;
        case 'r': unescaped += '\r'; break;
        case '\\': unescaped += '\\'; break;
        default: return std::nullopt;
        }
    }
    std::string percent;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == '%') {
            if (i + 1 == unescaped.size() || unescaped[i + 1] != '%') return std::nullopt; // a field code
            ++i;
        }
        percent += unescaped[i];
    }
    if (percent.size() < 2 || percent.front() != '"' || percent.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < percent.size(); ++i) {
        char c = percent[i];
        if (c == '\\') {
            c = percent[++i];
            if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
        } else if (c == '"' || c == '`' || c == '$') {
            return std::nullopt; // must have been escaped
        }
        out += c;
    }
    return out;
}

// Sets environment variables for one test and puts the old values back.
struct Env {
    std::map<std::string, std::optional<std::string>> saved;
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~Env() {
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
};

} // namespace

TEST(AutostartEntryFile, followsTheConfigurationFolderRules) {
    struct Case {
        std::optional<std::string> config, home;
        std::string file;
    };
    const Case cases[] = {
        {std::nullopt, "/home/ada", "/home/ada/.config/autostart/Sweeply.desktop"},
        {"", "/home/ada", "/home/ada/.config/autostart/Sweeply.desktop"},
        {"/srv/conf", "/home/ada", "/srv/conf/autostart/Sweeply.desktop"},
        {"relative/conf", "/home/ada", "/home/ada/.config/autostart/Sweeply.desktop"}, // invalid: ignored
    };
    for (const auto& c : cases) {
        const auto env = [&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "XDG_CONFIG_HOME") return c.config;
            if (std::string(name) == "HOME") return c.home;
            return std::nullopt;
        };
        EXPECT_EQ(AutostartEntry::defaultFile(env), fs::path(c.file)) << c.config.value_or("(unset)");
    }
}

TEST(AutostartEntryExec, quotesEveryPathSoItReadsBackUnchanged) {
    EXPECT_EQ(AutostartEntry::execArgument("/usr/bin/sweeply"), "\"/usr/bin/sweeply\"");
    EXPECT_EQ(AutostartEntry::execArgument("/opt/My App/sweeply"), "\"/opt/My App/sweeply\"");
    // A backslash is escaped for the quotes and again for the string: four in the file.
    EXPECT_EQ(AutostartEntry::execArgument("/a\\b"), "\"/a\\\\\\\\b\"");
    EXPECT_EQ(AutostartEntry::execArgument("/100%/s"), "\"/100%%/s\"");

    const std::string paths[] = {
        "/usr/bin/sweeply",         "/opt/My App/sweeply", "/home/a/\"quoted\"/x", "/home/a/$HOME/`id`/x",
        "/home/a/back\\slash/x",    "/home/a/50%u/x",      "/home/a/new\nline/x",  "/home/a/tab\there/x",
        "/home/a/semi;colon&amp|p", "/home/a/~/x*?#()<>'", "/home/a/ünïcode/x",
    };
    for (const auto& p : paths) {
        const auto arg = AutostartEntry::execArgument(p);
        EXPECT_EQ(arg.find('\n'), std::string::npos) << arg; // one line in the file
        EXPECT_EQ(readArgument(arg), p) << arg;
    }
    // The desktop's own entry reader finds the same program, and the session skips the entry once the
    // program is gone rather than failing to start it at every login.
    const auto entry = parseDesktopEntry(AutostartEntry::text("/opt/My App/sweeply"), "Sweeply");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->exec, "/opt/My App/sweeply");
    EXPECT_EQ(entry->tryExec, "/opt/My App/sweeply");
    EXPECT_EQ(entry->name, "Sweeply");
}

TEST(AutostartEntrySwitch, writesAndRemovesTheEntryInTheUsersHome) {
    TempDir home;
    Env env;
    env.set("HOME", home.path.string());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    const fs::path file = AutostartEntry::defaultFile();
    EXPECT_EQ(file, home.path / ".config/autostart/Sweeply.desktop");

    AutostartEntry item(file, "/opt/My App/sweeply");
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_EQ(item.disable(), std::nullopt); // nothing to remove is no failure

    EXPECT_EQ(item.enable(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    EXPECT_EQ(fileText(file), AutostartEntry::text("/opt/My App/sweeply"));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Written in place by a rename: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // Switching on again replaces the entry, e.g. after the program moved.
    AutostartEntry moved(file, "/usr/local/bin/sweeply");
    EXPECT_EQ(moved.enable(), std::nullopt);
    EXPECT_EQ(fileText(file), AutostartEntry::text("/usr/local/bin/sweeply"));

    EXPECT_EQ(item.disable(), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST(AutostartEntrySwitch, honoursTheConfigurationHome) {
    TempDir dir;
    Env env;
    env.set("HOME", (dir.path / "home").string());
    env.set("XDG_CONFIG_HOME", (dir.path / "conf").string());
    AutostartEntry item(AutostartEntry::defaultFile(), "/usr/bin/sweeply");
    EXPECT_EQ(item.enable(), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(dir.path / "conf/autostart/Sweeply.desktop"));
    EXPECT_FALSE(fs::exists(dir.path / "home"));
}

TEST(AutostartEntrySwitch, reportsWhatStoodInTheWay) {
    TempDir dir;
    // The autostart folder's place is taken by a file: nothing can be written.
    std::ofstream(dir.path / "autostart") << "x";
    AutostartEntry blocked(dir.path / "autostart/Sweeply.desktop", "/usr/bin/sweeply");
    const auto error = blocked.enable();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("Could not create"), std::string::npos) << *error;
    EXPECT_EQ(blocked.status(), LoginItem::Status::notRegistered);

    // An entry the desktop switched off (hidden) does not count as on.
    fs::create_directories(dir.path / "conf");
    std::ofstream(dir.path / "conf/Sweeply.desktop") << "[Desktop Entry]\nType=Application\nHidden=true\n";
    EXPECT_EQ(AutostartEntry(dir.path / "conf/Sweeply.desktop", "/x").status(), LoginItem::Status::notRegistered);
    // A folder in the entry's place is not an entry, and cannot be removed as one.
    fs::create_directories(dir.path / "conf/dir.desktop");
    AutostartEntry folder(dir.path / "conf/dir.desktop", "/x");
    EXPECT_EQ(folder.status(), LoginItem::Status::notRegistered);
    EXPECT_TRUE(folder.disable().has_value());
}

// At start an entry left for a copy that moved or went away starts this copy; every other entry stays.
TEST(AutostartEntryRenew, rewritesOnlyAnEntryWhoseProgramIsGone) {
    TempDir dir;
    const std::string self = (dir.path / "usr/bin/sweeply").string();
    const std::string other = (dir.path / "other copy/Sweeply").string();
    fs::create_directories(dir.path / "other copy");
    std::ofstream(other) << "#!/bin/sh\n";
    const std::string gone = (dir.path / "moved build/Sweeply").string();
    const std::string hiddenGone = "[Desktop Entry]\nType=Application\nExec=" + AutostartEntry::execArgument(gone) +
                                   "\nHidden=true\n";
    struct Case {
        const char* name;
        std::optional<std::string> entry; // absent: no entry
        std::string program;              // the running program
        bool renewed;
    };
    const Case cases[] = {
        {"its program is gone", AutostartEntry::text(gone), self, true},
        {"a gone program with odd characters", AutostartEntry::text(gone + " \"$x\" 50%"), self, true},
        {"another copy that still exists", AutostartEntry::text(other), self, false},
        {"this very program", AutostartEntry::text(self), self, false},
        {"this program, written before entries named TryExec",
         "[Desktop Entry]\nType=Application\nName=Sweeply\nExec=" + AutostartEntry::execArgument(self) +
             "\nTerminal=false\n",
         self, true},
        {"this program, an entry the user edited",
         "[Desktop Entry]\nType=Application\nName=Sweeply\nExec=" + AutostartEntry::execArgument(self) +
             "\nTerminal=false\nX-GNOME-Autostart-Delay=10\n",
         self, false},
        {"switched off by the desktop", hiddenGone, self, false},
        {"a program found on the search path", "[Desktop Entry]\nType=Application\nExec=sweeply\n", self, false},
        {"no program at all", "[Desktop Entry]\nType=Application\nName=Sweeply\n", self, false},
        {"no entry", std::nullopt, self, false},
        {"the running program is unknown", AutostartEntry::text(gone), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path / "autostart/Sweeply.desktop";
        fs::remove(file);
        if (c.entry) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << *c.entry;
        }
        AutostartEntry item(file, c.program);
        EXPECT_EQ(item.renew(), c.renewed);
        if (!c.entry) EXPECT_FALSE(fs::exists(file));
        else EXPECT_EQ(fileText(file), c.renewed ? AutostartEntry::text(self) : *c.entry);
    }
}
