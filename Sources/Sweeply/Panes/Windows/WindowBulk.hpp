#pragma once
// The bulk actions of the window lists: the plan keyed by window, the confirmation texts, and the bar
// built from a list's picks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Engine/ManualPlanner.hpp"
#include "Kit/Selection.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

class Engine;
class Toaster;

namespace WindowBulk {

// The plan's window closes and browser-window closes by system window, leaving out skipped actions; a
// later action on the same window wins. Browser windows are looked up in ascending window number, so
// when two system windows match one browser window the lower number has it.
std::map<std::uint32_t, Action> planned(const std::vector<Action>& plan, const std::set<std::string>& skipped,
                                        const Snapshot*);
std::map<std::uint32_t, Action> planned(const Engine&);

std::string closeMessage(const std::set<std::uint32_t>& ids, const Snapshot*);
std::string quitMessage(const std::set<std::int32_t>& pids, const Snapshot*);
// The pids of the picked windows the snapshot lists.
std::set<std::int32_t> apps(const std::set<std::uint32_t>& picked, const Snapshot*);
// How a refused pick is named in a result toast.
std::string name(const Pick&, const Snapshot*);
std::string closeTitle(std::size_t windows);
std::string quitTitle(std::size_t apps);

struct Split {
    std::vector<std::uint32_t> notPlanned; // ascending
    std::vector<std::uint32_t> queued;     // ascending: planned because the user queued them
    std::vector<Action> ruled;             // planned by the rules
};
Split split(const std::set<std::uint32_t>& picked, const std::map<std::uint32_t, Action>& planned,
            const std::set<std::string>& queuedIDs);

} // namespace WindowBulk

// The bar over a list's window picks. The list owns the picks; `changed` redraws it after the bar
// changed them.
class WindowBulkBar {
  public:
    // Asks the user; true to go ahead.
    using Confirm = std::function<bool(const std::string& title, const std::string& message, const std::string& button)>;
    static Confirm dialog();

    WindowBulkBar(std::shared_ptr<Engine>, std::shared_ptr<Toaster>, Picks<std::uint32_t>& picks,
                  std::function<void()> changed, Confirm confirm = dialog());

    // Absent while nothing is picked.
    std::optional<BulkBarState> state(const std::map<std::uint32_t, Action>& planned);

    void closeNow();
    void quitNow();

  private:
    std::set<std::uint32_t> picked() const;
    void act(std::vector<Pick> picks, const std::string& doing, const std::string& verb, const std::string& noun);
    void toast(const std::string& text);
    void clear();

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    Picks<std::uint32_t>& picks_;
    std::function<void()> changed_;
    Confirm confirm_;
};

} // namespace sweeply
