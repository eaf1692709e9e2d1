#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Records/Process.hpp"
#include "WindowServer.hpp"

namespace sweeply {

// The app windows that the window rules and views work on. Keeps the last title an app gave for each window
// for as long as the window lives, so a window whose app stops answering keeps its title. `current` is
// meant for one serial queue; `focused` keeps no state and may run anywhere.
class WindowList {
  public:
    using Titles = std::map<std::uint32_t, std::string>;

    explicit WindowList(WindowServer& server) : server_(server) {}

    std::vector<WindowInfo> current(const std::vector<RunningApp>& apps);
    std::optional<FocusedWindow> focused() { return server_.focused(); }

    // Both tables merged (this call's title wins), then every window not alive dropped.
    static Titles remembered(const Titles& seen, const Titles& now, const std::set<std::uint32_t>& alive);
    // The filtering and title choice of `current` over already-read sources; updates `seen`.
    static std::vector<WindowInfo> join(const std::vector<ServerWindow>& list,
                                        const std::vector<RunningApp>& apps,
                                        const std::set<std::uint32_t>& appSeen, const Titles& titles,
                                        Titles& seen);

    const Titles& seenTitles() const { return seen_; }

  private:
    WindowServer& server_;
    Titles seen_;
};

} // namespace sweeply
