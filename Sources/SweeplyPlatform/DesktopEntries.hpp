#pragma once
#include <cstdint>
#include <map>
#include <optional>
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
    // process is named after.
    const DesktopEntry* entryFor(const std::string& executable) const;
    // The entry of any path: a program, a path in or at an application folder (the outermost such
    // folder wins) or the entry's own file.
    const DesktopEntry* entryForPath(const std::string& path) const;
    // The first entry with that id.
    const DesktopEntry* entryWithID(const std::string& id) const;
    // The folder of an executable that lives in a folder of its own; absent for shared program folders.
    std::optional<std::string> appFolder(const std::string& executable) const;
    // The launchable entry whose own program (Exec= or TryExec=, followed through a launcher script, or a
    // known browser's binary) is this executable; a program that merely shares its folder is none.
    const DesktopEntry* appEntry(const std::string& executable) const;
    // A running application from the process owning a window.
    AppHandle describe(std::int32_t pid, const std::string& executable, const std::string& processName) const;

  private:
    std::string home_;
    std::vector<DesktopEntry> entries_;
    std::map<std::string, std::size_t> byProgram_, byFolder_, byID_, byFile_;
    std::map<std::string, std::size_t> launched_; // the programs an entry itself runs
};

} // namespace sweeply
