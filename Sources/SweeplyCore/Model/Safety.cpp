#include "Model/Safety.hpp"

#include <algorithm>
#include <cstdint>

namespace sweeply::Safety {
namespace {

// Exactly half does not hold.
bool overHalf(std::size_t n, std::size_t of) {
    return n > 0 && static_cast<double>(of) * 0.5 < static_cast<double>(n);
}

std::string closeText(std::size_t n, std::size_t of, const char* what) {
    return "would close " + std::to_string(n) + " of " + std::to_string(of) + " open " + what;
}

} // namespace

std::optional<std::string> holdReason(const std::vector<Action>& actions,
                                      const std::vector<WindowInfo>& windows,
                                      const std::vector<BrowserTab>& tabs,
                                      const std::set<std::string>& known) {
    // Windows: those closed directly or with a terminal session, plus the seen windows of apps that quit.
    // Nothing else is deduplicated, but a terminal's emulator that quits in the same run closes its windows
    // once: they count with the quit, not again with the terminal's stop.
    std::set<std::int32_t> quitting;
    for (const auto& a : actions)
        if (a.kind == ActionKind::quitApp) quitting.insert(a.pid);
    const auto ownerQuits = [&](std::uint32_t id) {
        return std::any_of(windows.begin(), windows.end(),
                           [&](const WindowInfo& w) { return w.id == id && quitting.contains(w.pid); });
    };
    std::size_t closing = 0;
    for (const auto& a : actions) {
        if (a.kind == ActionKind::closeWindow) ++closing;
        if (a.closesWindows)
            for (const auto id : *a.closesWindows)
                if (!ownerQuits(id)) ++closing;
    }
    std::size_t open = 0;
    for (const auto& w : windows) {
        if (!w.axSeen) continue;
        ++open;
        if (quitting.contains(w.pid)) ++closing;
    }
    if (overHalf(closing, open)) return closeText(closing, open, "windows");

    std::set<std::string> browserWindows;
    for (const auto& t : tabs) browserWindows.insert(browserWindowKey(t.browser, t.windowID));
    std::size_t closingBrowserWindows = 0;
    for (const auto& a : actions)
        if (a.kind == ActionKind::closeBrowserWindow) ++closingBrowserWindows;
    if (overHalf(closingBrowserWindows, browserWindows.size()))
        return closeText(closingBrowserWindows, browserWindows.size(), "browser windows");

    std::size_t closingTabs = 0;
    for (const auto& a : actions) {
        if (a.kind == ActionKind::closeTab)
            ++closingTabs;
        else if (a.windowTabs)
            closingTabs += a.windowTabs->size();
    }
    if (overHalf(closingTabs, tabs.size())) return closeText(closingTabs, tabs.size(), "tabs");

    std::size_t unfamiliar = 0;
    for (const auto& a : actions) {
        const std::string identity = std::string(toRaw(a.kind)) + ":" + (a.path ? *a.path : a.target);
        if (!known.contains(identity)) ++unfamiliar;
    }
    if (unfamiliar > 20) return std::to_string(unfamiliar) + " items Sweeply has never acted on";
    return std::nullopt;
}

} // namespace sweeply::Safety
