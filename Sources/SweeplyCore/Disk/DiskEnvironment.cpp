#include "Disk/DiskEnvironment.hpp"

#include "Disk/DiskPaths.hpp"
#include "Disk/DiskScanner.hpp"
#include "Model/Store.hpp"
#include "Model/ToolLocator.hpp"

#include <cstdlib>

namespace sweeply {

DiskEnvironment::DiskEnvironment(std::string home_, Date now_, std::vector<std::string> projectRoots_,
                                 std::set<std::string> runningBundleIDs_, std::set<std::string> runningNames_,
                                 std::set<std::string> openFiles_, const std::vector<std::string>& kept_paths,
                                 std::set<std::string> ignored_, Tool tool_, Run run_, Spotlight spotlight_,
                                 Added added_)
    : home(std::move(home_)), cacheHome(home + "/.cache"), stateHome(home + "/.local/state"),
      dataHome(home + "/.local/share"), now(now_), projectRoots(std::move(projectRoots_)),
      runningBundleIDs(std::move(runningBundleIDs_)), runningNames(std::move(runningNames_)),
      openFiles(std::move(openFiles_)), ignored(std::move(ignored_)), tool(std::move(tool_)),
      run(std::move(run_)), spotlight(std::move(spotlight_)),
      added(added_ ? std::move(added_) : Added(DiskScanner::addedDate)),
      kept_(DiskPaths::keptEntries(kept_paths, home)) {}

DiskEnvironment DiskEnvironment::live(std::string home, Date now, std::vector<std::string> projectRoots,
                                      std::set<std::string> runningBundleIDs,
                                      std::set<std::string> runningNames, std::set<std::string> openFiles,
                                      const std::vector<std::string>& kept, std::set<std::string> ignored) {
    auto tool = [home](const std::string& name) -> std::optional<std::string> {
        // Only plain tool names are looked up; anything else could name a path.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return std::nullopt;
        return ToolLocator::find(name, home);
    };
    auto run = [home](const std::vector<std::string>& command) -> std::optional<ShellResult> {
        if (command.empty()) return std::nullopt;
        return Shell::run(command, ToolLocator::environment(command.front(), home), 60);
    };
    auto spotlight = [home](std::int64_t minBytes) {
        auto skip = DiskScanner::ownedFolders(folders(home));
        skip.push_back(Store::defaultDir().lexically_normal().string());
        return DiskScanner::largeFiles(home, minBytes, skip);
    };
    DiskEnvironment env(home, now, std::move(projectRoots), std::move(runningBundleIDs), std::move(runningNames),
                        std::move(openFiles), kept, std::move(ignored), std::move(tool), std::move(run),
                        std::move(spotlight));
    const auto bases = folders(env.home);
    env.cacheHome = bases.cacheHome;
    env.stateHome = bases.stateHome;
    env.dataHome = bases.dataHome;
    return env;
}

DiskEnvironment DiskEnvironment::folders(std::string home) {
    DiskEnvironment env(std::move(home), currentDate(), {}, {}, {}, {}, {}, {}, {}, {}, {});
    env.cacheHome = xdg("XDG_CACHE_HOME", env.home, "/.cache");
    env.stateHome = xdg("XDG_STATE_HOME", env.home, "/.local/state");
    env.dataHome = xdg("XDG_DATA_HOME", env.home, "/.local/share");
    return env;
}

std::string DiskEnvironment::xdg(const char* name, const std::string& home, const char* fallback) {
    // The base directory rules: a relative or empty value is ignored.
    const char* value = std::getenv(name);
    if (value && value[0] == '/') {
        std::string dir(value);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    }
    return home + fallback;
}

} // namespace sweeply
