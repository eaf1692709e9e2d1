#pragma once
// The Windows tab: every window of the sample not owned by a watched browser, least recently focused
// first, picked for the window bulk actions.
#include <QWidget>
#include <set>
#include <vector>

#include "Kit/Selection.hpp"
#include "Panes/Windows/SpacesSection.hpp"
#include "Panes/Windows/WindowListFrame.hpp"

namespace sweeply {

class WindowBulkBar;

class WindowListView : public QWidget {
  public:
    explicit WindowListView(WindowListDeps, QWidget* parent = nullptr);

    void rebuild();
    Picks<std::uint32_t>& picks() { return picks_; }
    WindowBulkBar& bulk() { return frame_.bulk(); }
    const std::vector<std::uint32_t>& selectable() const { return selectable_; }

  private:
    WindowListDeps deps_;
    Picks<std::uint32_t> picks_;
    std::vector<std::uint32_t> selectable_;
    bool drawn_ = false;
    std::set<std::uint32_t> shownRows_;
    WindowListFrame frame_{this, deps_, picks_, [this] { rebuild(); }};
};

} // namespace sweeply
