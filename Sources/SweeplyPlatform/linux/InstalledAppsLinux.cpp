#include "InstalledApps.hpp"

#include <algorithm>
#include <dirent.h>
#include <thread>

#include "DesktopEntries.hpp"

namespace sweeply::InstalledApps {

std::vector<std::string> folders(const std::string& home) {
    return applicationFolders(home);
}

void scan(const std::string& home, MainQueue& queue, std::function<void(std::vector<InstalledApp>)> done) {
    // The queue outlives every background read: it is the app's main queue.
    std::thread([dirs = folders(home), &queue, done = std::move(done)]() mutable {
        auto apps = read(dirs);
        queue.post([apps = std::move(apps), done = std::move(done)]() mutable { done(std::move(apps)); });
    }).detach();
}

std::vector<InstalledApp> read(const std::vector<std::string>& dirs) {
    std::vector<InstalledApp> out;
    for (const auto& dir : dirs) {
        const auto names = desktopFileNames(dir);
        for (const auto& n : names) out.push_back(app(dir + "/" + n));
    }
    return out;
}

InstalledApp app(const std::string& path) {
    auto e = readDesktopEntry(path);
    if (e && e->name) return {.bundleID = e->id, .name = *e->name, .path = path};
    auto base = path.substr(path.rfind('/') + 1);
    constexpr std::string_view ext = ".desktop";
    if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() - ext.size());
    return {.bundleID = e ? std::optional(e->id) : std::nullopt, .name = base, .path = path};
}

} // namespace sweeply::InstalledApps
