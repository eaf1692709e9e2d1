#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Dates.hpp"
#include "Disk/DiskRunControl.hpp"
#include "Engine/SystemActions.hpp"
#include "Model/Shell.hpp"

namespace sweeply {

class ProcessTable;
class WindowCloser;

// The close scripts of the browsers and the tool that runs them.
class BrowserScripts {
  public:
    virtual ~BrowserScripts() = default;
    // Absent when the tab cannot be addressed by a script.
    virtual std::optional<std::string> closeScript(const BrowserTab&, bool evenShown) = 0;
    virtual std::string closeWindowScript(const std::string& browser, std::int64_t windowID,
                                          const std::vector<std::string>& urls) = 0;
    // The trimmed reply of a script that ended well within the time-out; absent otherwise.
    virtual std::optional<std::string> run(const std::string& script, double timeout) = 0;
};

// Every operating-system input of a disk cleanup, read through these so tests can plant their own.
struct CleanEnvironment {
    std::string home;
    std::string trashDir;
    std::function<Date()> now = currentDate;
    std::function<std::set<std::string>()> runningBundleIDs;
    // Files some process holds open whose path begins with the prefix.
    std::function<std::set<std::string>(const std::string& prefix)> openFilesUnder;
    std::function<std::optional<Date>(const std::string& dir, Date after)> newestSource;
    std::function<bool(const std::string&)> inGit;
    std::function<bool(const std::string& path, const std::string& project, bool inGit,
                       const std::optional<std::string>& git,
                       const std::function<std::optional<ShellResult>(const std::vector<std::string>&)>& run)>
        removableBuild;
    std::function<std::optional<std::string>()> findGit;
    std::function<std::optional<ShellResult>(const std::vector<std::string>&,
                                             const std::optional<Environment>&, double timeout)>
        run = Shell::run;
    // A JSON-lines file that gets a line for each item removed and each tool run, as it happens
    // ({"rule": raw value or "" for picked files, "bytes": freed, "item": true for an item}), so that
    // a cleanup the app does not live to finish can still be recorded. Empty: none.
    std::string journal;
};

// How long the actions wait for what they asked; shortened by tests.
struct ActionWaits {
    double quit = 10;   // for a process to end after the first request
    double kill = 2;    // after SIGKILL
    double poll = 0.2;  // between looks at a process
    double settle = 2;  // after a close request, before looking again
    double sheet = 0.5; // after dismissing a dialog of the window
};

// The machine's side of the engine's actions. Holds no state between calls; every operation re-checks
// that its target is still the planned one right before acting.
class MacActions final : public SystemActions {
  public:
    struct Deps {
        const ProcessTable* procs = nullptr;
        WindowCloser* windows = nullptr;
        BrowserScripts* browser = nullptr; // none: every script goes unanswered
        CleanEnvironment clean;
        ActionWaits waits;
    };

    MacActions(DiskRunControl& control, Deps deps);

    Outcome closeWindow(const Action&) override;
    Outcome quitApp(const Action&) override;
    Outcome stopProcess(const Action&) override;
    Outcome closeTab(const Action&) override;
    Outcome closeBrowserWindow(const Action&) override;
    // Waits its turn behind earlier cleanups, then runs the job on this thread.
    Outcome cleanDisk(const Action&) override;

    Outcome runClean(const Action&);

    // Executable path of the pid; absent when the process is gone or cannot be read.
    std::optional<std::string> pathOf(std::int32_t pid) const;
    // Resident memory of a process and all its descendants; 0 when it is gone.
    std::uint64_t residentOfTree(std::int32_t pid) const;
    // Whether the pid now belongs to a later start than the planned one.
    bool restarted(const Action&) const;

    // Command output as one line for a note: at most its last 300 characters behind "…".
    static std::string tail(std::string_view text);

  private:
    std::set<std::uint32_t> promptIDs(std::int32_t pid) const;
    bool cancelNewPrompts(std::int32_t pid, const std::set<std::uint32_t>& before,
                          std::optional<std::uint32_t> except) const;
    // After a question of `pid`'s was cancelled: the focus it took goes back to `window`, where the user was.
    void focusBack(std::optional<std::uint32_t> window, std::int32_t pid,
                   const std::set<std::uint32_t>& promptsBefore) const;
    void sleep(double seconds) const;

    DiskRunControl& control_;
    Deps deps_;
};

// The browsers' own close scripts, run one at a time through the app's one tab closer.
std::unique_ptr<BrowserScripts> liveBrowserScripts();

// The live machine's inputs of a disk cleanup; running bundle identifiers come from the latest sample.
CleanEnvironment liveCleanEnvironment(const std::string& home, std::shared_ptr<const ProcessTable> procs,
                                      std::function<std::set<std::string>()> runningBundleIDs);

} // namespace sweeply
