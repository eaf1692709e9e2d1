#pragma once
// What the Windows and Spaces tabs share: the window bulk bar over their picks, a redraw on the next pass
// after any engine change, content built whole and swapped in, and their window rows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/Observers.hpp"
#include "Kit/Coalesce.hpp"
#include "Kit/Selection.hpp"
#include "Model/SpaceRows.hpp"
#include "Model/Usage.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

class QVBoxLayout;
class QWidget;

namespace sweeply {

class Engine;
class Focus;
class Toaster;
class WindowBulkBar;

// What the window lists are given by their pane.
struct WindowListDeps {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Toaster> toaster;
    std::shared_ptr<Focus> focus;
    // Publishes the list's bulk bar; absent hides it.
    std::function<void(std::optional<BulkBarState>)> publish;
    // Opens the desktop's overview of all desktops; absent where there is none.
    std::function<void()> overview;
    std::function<bool(const std::string&, const std::string&, const std::string&)> confirm;
};

// The values every window row of one redraw is drawn from.
struct WindowRowsInput {
    const Snapshot& snapshot;
    const std::map<std::int32_t, AppUsage>& usage;
    const std::unordered_map<std::uint32_t, std::string>& refusals;
    const std::map<std::uint32_t, Action>& planned;
    // The picked rows' order, for shift-click ranges.
    const std::vector<std::uint32_t>& order;
    bool canSwitch = false;
};

class WindowListFrame {
  public:
    // Lays `owner` out and redraws it through `rebuild` on the next pass after any engine change. Both
    // `deps` and `picks` belong to the owner and outlive this.
    WindowListFrame(QWidget* owner, const WindowListDeps& deps, Picks<std::uint32_t>& picks,
                    std::function<void()> rebuild);
    // Stops observing and takes the published bar back.
    ~WindowListFrame();
    WindowListFrame(const WindowListFrame&) = delete;
    WindowListFrame& operator=(const WindowListFrame&) = delete;

    WindowBulkBar& bulk() { return *bulk_; }

    // Picks of windows no longer pickable drop out whenever the pickable ids change.
    void keepPickable(const std::vector<std::uint32_t>& pickable);
    // One window as a row wired to the picks.
    QWidget* row(const WindowInfo&, const WindowRowsInput&, std::optional<WindowSpaceLabel> space) const;
    // Finishes `content` (its layout `v`), swaps it in for the last and publishes the bar.
    void show(QWidget* content, QVBoxLayout* v, const std::map<std::uint32_t, Action>& planned);

  private:
    const WindowListDeps& deps_;
    Picks<std::uint32_t>& picks_;
    std::function<void()> rebuild_;
    std::unique_ptr<WindowBulkBar> bulk_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
    std::optional<std::vector<std::uint32_t>> pickable_;
    Observers::Token token_ = 0;
    Coalesce later_;
};

} // namespace sweeply
