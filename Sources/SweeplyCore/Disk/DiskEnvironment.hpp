#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Disk/DiskScan.hpp"
#include "Model/Shell.hpp"

namespace sweeply {

// Every operating-system input of a disk scan, so that a scan can run against this machine or a test
// double. The closures are called from the scan's background thread.
class DiskEnvironment {
  public:
    using Tool = std::function<std::optional<std::string>(const std::string& name)>;
    using Run = std::function<std::optional<ShellResult>(const std::vector<std::string>& command)>;
    using Spotlight = std::function<std::vector<Suggestion>(std::int64_t minBytes)>;
    using Added = std::function<std::optional<Date>(const std::string& path)>;

    // `kept` takes allowlist paths as the user wrote them; they are stored expanded against home and
    // normalized. Without `added`, the file system's own date (DiskScanner::addedDate) is used.
    DiskEnvironment(std::string home, Date now, std::vector<std::string> projectRoots,
                    std::set<std::string> runningBundleIDs, std::set<std::string> runningNames,
                    std::set<std::string> openFiles, const std::vector<std::string>& kept,
                    std::set<std::string> ignored, Tool tool, Run run, Spotlight spotlight, Added added = {});

    // The environment of a scan of this machine: the XDG base directories of this process's environment,
    // tools found by ToolLocator and run in the tools' own small environment with a 60 s time-out, and
    // large files found by a walk of home (DiskScanner::largeFiles) that leaves out the data directory.
    static DiskEnvironment live(std::string home, Date now, std::vector<std::string> projectRoots,
                                std::set<std::string> runningBundleIDs, std::set<std::string> runningNames,
                                std::set<std::string> openFiles, const std::vector<std::string>& kept,
                                std::set<std::string> ignored);

    std::string home; // absolute, no trailing slash
    // The XDG base directories the rules read; home/.cache, home/.local/state and home/.local/share
    // unless the environment names other absolute folders.
    std::string cacheHome, stateHome, dataHome;
    Date now;         // ages are measured from it; it becomes the scan's date
    std::vector<std::string> projectRoots;
    std::set<std::string> runningBundleIDs;
    std::set<std::string> runningNames;
    std::set<std::string> openFiles;
    std::set<std::string> ignored; // paths hidden from the large-file list
    Tool tool;                     // absolute path of a tool, absent when not installed
    Run run;                       // absent when the tool cannot be started
    Spotlight spotlight;
    Added added; // when the item was added to its folder

    // Kept entries: expanded and normalized allowlist paths, fixed at construction.
    const std::vector<std::string>& kept() const { return kept_; }

    // Only the home folder and this process's base directories: what an executor needs to know where
    // the rules' folders are.
    static DiskEnvironment folders(std::string home);

    // $XDG_<name> when it holds an absolute path, else home + fallback (the base directory rules).
    static std::string xdg(const char* name, const std::string& home, const char* fallback);

  private:
    std::vector<std::string> kept_;
};

} // namespace sweeply
