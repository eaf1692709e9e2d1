#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "RunningApps.hpp"

namespace sweeply {

// The parts of a freedesktop application entry that identify an application.
struct DesktopEntry {
    std::string id;                  // file name without ".desktop": stands for the bundle identifier
    std::optional<std::string> name; // Name= of the [Desktop Entry] group
    std::optional<std::string> exec; // the program of Exec=, unquoted, without its arguments
    std::optional<std::string> icon; // Icon=: a theme icon name or an absolute file path
    std::optional<std::string> file; // the entry's own file, when it was read from one
    // Type=Application, shown in menus (no NoDisplay or Hidden), not run in a terminal: what runs it is
    // an app whether or not it has a window open.
    bool launchable = false;
    std::optional<std::string> tryExec; // TryExec=: the program whose presence the entry depends on
    std::vector<std::string> args;      // the words of Exec= after the program, without field codes
    // NoDisplay=true or a Settings category: a dialog or handler of a program, named after only by a process
    // that runs with its arguments, and only when no shown entry of the program fits.
    bool fallback = false;
    bool hidden = false; // Hidden=true: deleted
    std::vector<std::string> onlyShowIn, notShowIn;
    bool noDisplay = false; // NoDisplay=true: kept out of the desktop's menus

    bool operator==(const DesktopEntry&) const = default;
};

// Absent when the text has no [Desktop Entry] group.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id);
// Absent when the file cannot be read or is not an entry.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);
// Folders of application entries: the system-wide ones first, then the user's own.
std::vector<std::string> applicationFolders(const std::string& home);
// The ".desktop" file names directly in a folder, sorted so the order is fixed; empty when unreadable.
std::vector<std::string> desktopFileNames(const std::string& folder);

// Whether an entry is shown in the desktops named by `desktops` (XDG_CURRENT_DESKTOP: colon-separated):
// not hidden, and as OnlyShowIn= and NotShowIn= say.
bool shownIn(const DesktopEntry&, std::string_view desktops);
// Whether the desktop's own menu lists the entry: shown in `desktops` and not NoDisplay.
bool inMenu(const DesktopEntry&, std::string_view desktops);

// Names running programs after their desktop entries.
class AppIdentity {
  public:
    // Entries earlier in the list win over later ones with the same program. searchPath resolves
    // programs named without a folder.
    AppIdentity(const std::vector<DesktopEntry>& entries, const std::vector<std::string>& searchPath,
                std::string home);
    // Reads every entry of the application folders; programs resolved through $PATH.
    static AppIdentity load(const std::string& home);

    // The entry whose program is this executable, or whose program shares its application folder: what a
    // process is named after. Of several, a shown entry before a fallback one, then the one whose Exec= fits
    // the arguments (after the program) best. A fallback entry names only a process that runs with every
    // argument its Exec= gives (a handler's "--add=launcher" is no name for the panel itself); a deleted
    // (Hidden) entry names nothing.
    const DesktopEntry* entryFor(const std::string& executable,
                                 const std::vector<std::string>& args = {}) const;
    // The entry of any path: a program, a path in or at an application folder (the outermost such
    // folder wins) or the entry's own file.
    const DesktopEntry* entryForPath(const std::string& path) const;
    // The first entry with that id.
    const DesktopEntry* entryWithID(const std::string& id) const;
    // The folder of an executable that lives in a folder of its own; absent for shared program folders.
    std::optional<std::string> appFolder(const std::string& executable) const;
    // The launchable entry whose own program (Exec= or TryExec=, followed through a launcher script, or a
    // known browser's binary) is this executable; a program that merely shares its folder is none. Where
    // the program is Exec='s own, its options must be ones the entry gives it: a program started with an
    // option no entry gives (a daemon mode) is not an app the user opens. Of several, the best fit.
    const DesktopEntry* appEntry(const std::string& executable,
                                 const std::vector<std::string>& args = {}) const;
    // Whether this is an entry's Exec= program, so that whether and which entry fits depends on its
    // arguments.
    bool argumentsMatter(const std::string& executable) const;
    // A running application from the process owning a window.
    AppHandle describe(std::int32_t pid, const std::string& executable, const std::string& processName,
                       const std::vector<std::string>& args = {}) const;

  private:
    struct Launch {
        std::size_t entry = 0;
        bool exec = false; // the entry's Exec= program itself, whose arguments it names
    };
    const DesktopEntry* best(const std::vector<std::size_t>& candidates,
                             const std::vector<std::string>& args) const;

    std::string home_;
    std::vector<DesktopEntry> entries_;
    std::map<std::string, std::size_t> byID_, byFile_;
    std::map<std::string, std::vector<std::size_t>> byProgram_, byFolder_; // in entry order
    std::map<std::string, std::vector<Launch>> launched_; // the programs an entry itself runs
};

// The command lines the desktop starts by itself at login: the system-wide autostart entries shown in this
// desktop. The user's own autostart entries are programs the user chose, and one with the file name of a
// system entry replaces (or, hidden, turns off) that entry.
class DesktopAutostart {
  public:
    // Programs named without a folder are resolved through `searchPath`.
    DesktopAutostart(const std::vector<DesktopEntry>& entries, const std::vector<std::string>& searchPath);
    // $XDG_CONFIG_DIRS/autostart (else /etc/xdg/autostart) shown in `desktops` (as XDG_CURRENT_DESKTOP
    // names them), less the file names of the user's folder ($XDG_CONFIG_HOME/autostart, else
    // ~/.config/autostart).
    static DesktopAutostart load(const std::string& home, std::string_view desktops);
    // The entries of `systemFolders` (an earlier folder wins a file name) shown in `desktops`, less those
    // whose file name `userFolder` holds.
    static std::vector<DesktopEntry> shownEntries(const std::vector<std::string>& systemFolders,
                                                  const std::string& userFolder, std::string_view desktops);

    // Cheap test before the command line is read: whether this executable or process name may run one.
    bool mayRun(const std::string& executable, const std::string& name) const;
    // Whether the command line (program first) is an entry's Exec=: the program, directly or as the
    // script an interpreter runs, with exactly the entry's arguments.
    bool runs(const std::string& executable, const std::vector<std::string>& argv) const;

  private:
    struct Line {
        std::string program; // resolved
        std::vector<std::string> args;
    };
    std::vector<Line> lines_;
    std::set<std::string> programs_, names_;
};

} // namespace sweeply
