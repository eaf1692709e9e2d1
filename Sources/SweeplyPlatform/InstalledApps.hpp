#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Records/InstalledApp.hpp"

namespace sweeply::InstalledApps {

// The application folders of a home folder, in the order they are read.
std::vector<std::string> folders(const std::string& home);
// Reads the desktop's menu (see `menu`, for the desktops XDG_CURRENT_DESKTOP names) on a thread of its
// own and hands the result to done on the queue.
void scan(const std::string& home, MainQueue&, std::function<void(std::vector<InstalledApp>)> done);
// Direct ".desktop" entries of each folder, folder by folder, sorted by name within a folder,
// duplicates across folders kept.
std::vector<InstalledApp> read(const std::vector<std::string>& folders);
InstalledApp app(const std::string& path);
// The apps the menu of `desktops` (XDG_CURRENT_DESKTOP: colon-separated) lists, one row per app: an entry
// id once, the one in the folder that takes precedence (the user's, the last of `folders`, then the others
// in order), even where that one is hidden; entries marked NoDisplay or Hidden, or not shown in these
// desktops, left out; the same program under another id with the same name once.
std::vector<InstalledApp> menu(const std::vector<std::string>& folders, std::string_view desktops);

} // namespace sweeply::InstalledApps
