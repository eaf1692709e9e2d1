#include "InstalledApps.hpp"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "DesktopEntries.hpp"

namespace sweeply::InstalledApps {

std::vector<std::string> folders(const std::string& home) {
    return applicationFolders(home);
}

void scan(const std::string& home, MainQueue& queue, std::function<void(std::vector<InstalledApp>)> done) {
    // The queue outlives every background read: it is the app's main queue.
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    std::thread([dirs = folders(home), desktops = std::string(desktops ? desktops : ""), &queue,
                 done = std::move(done)]() mutable {
        auto apps = menu(dirs, desktops);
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

namespace {

InstalledApp row(const std::optional<DesktopEntry>& e, const std::string& path) {
    if (e && e->name) return {.bundleID = e->id, .name = *e->name, .path = path};
    auto base = path.substr(path.rfind('/') + 1);
    constexpr std::string_view ext = ".desktop";
    if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() - ext.size());
    return {.bundleID = e ? std::optional(e->id) : std::nullopt, .name = base, .path = path};
}

} // namespace

InstalledApp app(const std::string& path) { return row(readDesktopEntry(path), path); }

std::vector<InstalledApp> menu(const std::vector<std::string>& dirs, std::string_view desktops) {
    std::vector<std::string> order;
    if (!dirs.empty()) order.push_back(dirs.back());
    order.insert(order.end(), dirs.begin(), dirs.empty() ? dirs.end() : dirs.end() - 1);
    std::set<std::string> ids;
    std::set<std::pair<std::string, std::string>> programs; // name and Exec= program of the rows taken
    std::vector<InstalledApp> out;
    for (const auto& dir : order)
        for (const auto& n : desktopFileNames(dir)) {
            const auto path = dir + "/" + n;
            const auto e = readDesktopEntry(path);
            // A file of an id already taken is overridden, whatever either says.
            if (!e || !ids.insert(e->id).second || !inMenu(*e, desktops)) continue;
            auto shown = row(e, path);
            if (e->exec && !programs.emplace(shown.name, *e->exec).second) continue;
            out.push_back(std::move(shown));
        }
    return out;
}

} // namespace sweeply::InstalledApps
