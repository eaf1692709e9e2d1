#pragma once
#include <functional>
#include <string>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Records/InstalledApp.hpp"

namespace sweeply::InstalledApps {

// The application folders of a home folder, in the order they are read.
std::vector<std::string> folders(const std::string& home);
// Reads the folders on a thread of its own and hands the result to done on the queue.
void scan(const std::string& home, MainQueue&, std::function<void(std::vector<InstalledApp>)> done);
// Direct ".desktop" entries of each folder, folder by folder, sorted by name within a folder,
// duplicates across folders kept.
std::vector<InstalledApp> read(const std::vector<std::string>& folders);
InstalledApp app(const std::string& path);

} // namespace sweeply::InstalledApps
