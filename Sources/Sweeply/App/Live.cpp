#include "App/Live.hpp"

#include <optional>
#include <string>

#include "Disk/DiskPaths.hpp"
#include "Model/BrowserWindows.hpp"

namespace sweeply {

Live::Live(EngineInputs& engine, MainQueue& main, SampleReaders readers, OpenFiles openFiles, Scan scan)
    : engine_(engine), main_(main), readers_(std::move(readers)), openFiles_(std::move(openFiles)),
      scan_(std::move(scan)) {}

void Live::sample(SampleRequest request) {
    sample([request = std::move(request)] { return request; });
}

void Live::sample(std::function<SampleRequest()> read) {
    // No busy flag: a request that arrives while one runs waits its turn and delivers its own snapshot.
    sampleQueue_.async([this, read = std::move(read)] {
        auto snapshot = build(read());
        main_.post([this, snapshot = std::move(snapshot)] { engine_.tick(snapshot); });
    });
}

Snapshot Live::build(const SampleRequest& request) const {
    std::set<std::string> running;
    for (const auto& app : request.apps)
        if (app.bundleID) running.insert(*app.bundleID);
    const auto browsers = readers_.browsers(running, request.browsers);
    const auto windows = readers_.windows(request.apps);
    std::vector<std::uint32_t> numbers;
    for (const auto& w : windows) numbers.push_back(w.id);
    const auto spaces = readers_.spaces(numbers, request.screens);
    const auto focus = readers_.focused();
    const std::optional<std::uint32_t> focused = focus ? focus->window : std::nullopt;

    auto snapshot = readers_.snapshot(request.apps, windows, focused, request.front, browsers.tabs,
                                      spaces ? std::optional(spaces->spaces) : std::nullopt,
                                      spaces ? spaces->windowSpaces : WindowSpaces{}, browsers.denied);
    snapshot.browserWindowOf = BrowserWindows::match(snapshot.windows, snapshot.apps, snapshot.windowSpaces,
                                                     browsers.windows, snapshot.tabs);
    snapshot.tabs = BrowserProfiles::tagged(snapshot.tabs, snapshot.windows, snapshot.browserWindowOf,
                                            readers_.profileNames(request.browsers),
                                            readers_.givenNames(request.browsers));
    return snapshot;
}

Live::~Live() {
    // The watch is made on the sampling queue: it ends once nothing there can still make it.
    sampleQueue_.wait();
    focusWatch_.reset();
}

void Live::watchFocus(std::chrono::milliseconds interval, std::function<bool()> active) {
    // Starting a watch waits on the window server's first answers, which the first window never does.
    sampleQueue_.async(
        [this, interval, active = std::move(active)]() mutable { startFocus(interval, std::move(active)); });
}

void Live::startFocus(std::chrono::milliseconds interval, std::function<bool()> active) {
    if (readers_.watchFocus) {
        // A window that keeps the focus while the user is away is reported seldom (the watch's away beat):
        // the engine counts no screen time then, and only the day's turn needs a report.
        // The report of the user's return only ends the time away, as the first poll after it did: the
        // engine credits screen time from one report to the next, and the beats count from here.
        focusWatch_ = readers_.watchFocus(interval, [this, wasActive = std::optional<bool>()](const FocusChange& change) mutable {
            const bool returned = change.active && wasActive == false;
            wasActive = change.active;
            if (!change.focus) return;
            main_.post([this, focus = *change.focus, active = change.active && !returned] {
                engine_.noteFocus(focus.pid, focus.window, active);
            });
        });
        if (focusWatch_) return;
    }
    sampleQueue_.every(interval, [this, active = std::move(active)] {
        const auto focus = readers_.focused();
        if (!focus) return;
        main_.post([this, focus = *focus, active = active()] { engine_.noteFocus(focus.pid, focus.window, active); });
    });
}

void Live::scanDisk(std::string home, std::set<std::string> runningBundleIDs) {
    DiskRequest request{std::move(home), engine_.config(), std::move(runningBundleIDs), {}};
    if (const auto& snapshot = engine_.snapshot())
        for (const auto& p : snapshot->procs) request.runningNames.insert(p.name);
    diskQueue_.async([this, request = std::move(request)] {
        auto scan = scan_(diskEnvironment(request));
        main_.post([this, scan = std::move(scan)] { engine_.updateDisk(scan); });
    });
}

DiskEnvironment Live::diskEnvironment(const DiskRequest& request) const {
    std::vector<std::string> roots;
    for (const auto& root : request.config.projectRoots)
        roots.push_back(DiskPaths::expand(root, request.home));
    const std::set<std::string> ignored(request.config.ignoredFiles.begin(),
                                        request.config.ignoredFiles.end());
    return DiskEnvironment::live(request.home, currentDate(), std::move(roots), request.runningBundleIDs,
                                 request.runningNames,
                                 openFiles_(DiskEnvironment::xdg("XDG_CACHE_HOME", request.home, "/.cache") + "/"),
                                 request.config.allowlist.paths, ignored);
}

void Live::wait() {
    sampleQueue_.wait();
    diskQueue_.wait();
}

} // namespace sweeply
