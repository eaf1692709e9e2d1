#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Base/Dates.hpp"

namespace sweeply {

// Apps our own quit and close requests went to. Such an app may answer with a question ("Exit?", "Save
// changes?") that takes the focus; that focus is not the user's use of the app. Counted as use, it would
// reset the app's idle clock, its failures would be forgotten, and the same question would come back at
// every run instead of the app reaching the failures block.
class AskedApps {
  public:
    // Focus on an app this long after its answer still counts as the answer's (the question closing, the
    // window manager handing the focus on, focus reports posted before the answer).
    static constexpr double settle = 15;

    // A request is on its way to `pid`; `windows` are the app's windows before it.
    void asking(std::int32_t pid, const std::set<std::uint32_t>& windows);
    // The app answered the requests of one run at `at`; `failed` holds the item keys of those it is still
    // open after without the user having chosen so (it needs the user or failed). An app that never stayed
    // is forgotten.
    void answered(std::int32_t pid, const std::set<std::string>& failed, Date at);
    // Takes one report of the focus and tells whether it is the app's answer to us rather than the user's
    // use: while asked and shortly after, on a window that appeared while asked, or before the focus has been
    // anywhere else since the answer. Focus the user gives the app ends its entry.
    bool ours(std::int32_t pid, std::optional<std::uint32_t> window, Date at);
    // Forgets the apps that are no longer running.
    void keepOnly(const std::set<std::int32_t>& running);
    bool contains(std::int32_t pid) const { return apps_.contains(pid); }
    bool empty() const { return apps_.empty(); }
    // The item keys whose failures stand while their app is kept by its answer: a question in front makes
    // the app look in use to the planner, which is no reason to forget them.
    std::set<std::string> failedKeys() const;

  private:
    struct Entry {
        std::set<std::uint32_t> before;  // its windows when first asked
        std::set<std::uint32_t> prompts; // windows that took the focus while it was being asked
        std::set<std::string> failed;    // item keys of the requests it stayed open after
        std::optional<Date> answeredAt;  // absent while a request is on its way
        bool away = false; // the focus has been on another app since the answer
    };
    std::map<std::int32_t, Entry> apps_;
    std::optional<std::int32_t> lastFocus_;
};

} // namespace sweeply
