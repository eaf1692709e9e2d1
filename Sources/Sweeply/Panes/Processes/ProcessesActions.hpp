#pragma once
// The Processes pane's picks and what the bulk bar does with them: stop now, always keep, skip at the
// next run. Pure state over the engine and the window's toaster, so tests drive it without widgets.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Base/Dates.hpp"
#include "Kit/Selection.hpp"
#include "Records/Actions.hpp"

namespace sweeply {

class Engine;
class Toaster;
struct ProcessesModel;

class ProcessesActions {
  public:
    ProcessesActions(std::shared_ptr<Engine>, std::shared_ptr<Toaster>);

    Picks<std::int32_t> picks;
    std::unordered_set<std::int32_t> expanded;
    bool confirmStop = false;
    std::vector<std::string> confirmKeep; // shared executables awaiting the keep confirmation
    // Called after every change the actions make to the state above.
    std::function<void()> changed;

    // A box click or "Select planned"; the picked processes' start times come from the model.
    void toggle(std::int32_t pid, bool on, bool shift, const ProcessesModel&);
    void selectPlanned(const ProcessesModel&);
    // After each rebuild: picks leave when their group left the pick order or its pid now belongs to a
    // process started at another time.
    void prune(const ProcessesModel&);
    void filterChanged();
    void toggleExpanded(std::int32_t pid);

    // Absent while nothing is picked.
    std::optional<BulkBarState> bar(const std::vector<Action>& planned);
    void stopNow();
    void keepPicked();
    void alwaysKeep(); // asks first when a picked process's file is shared
    void skip(std::vector<Action> planned);

    std::optional<Date> startedOf(std::int32_t pid) const;

  private:
    void notify();
    std::vector<std::int32_t> pickedAscending() const;

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    std::unordered_map<std::int32_t, std::optional<Date>> started_;
};

} // namespace sweeply
