#pragma once
// The Windows tab: every window of the sample not owned by a watched browser, least recently focused
// first, picked for the window bulk actions.
#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Base/Observers.hpp"
#include "Kit/Coalesce.hpp"
#include "Kit/Selection.hpp"
#include "Panes/Windows/SpacesSection.hpp"

class QVBoxLayout;

namespace sweeply {

class WindowBulkBar;

class WindowListView : public QWidget {
  public:
    explicit WindowListView(WindowListDeps, QWidget* parent = nullptr);
    ~WindowListView() override;

    void rebuild();
    Picks<std::uint32_t>& picks() { return picks_; }
    WindowBulkBar& bulk() { return *bulk_; }
    const std::vector<std::uint32_t>& selectable() const { return selectable_; }

  private:

    WindowListDeps deps_;
    Picks<std::uint32_t> picks_;
    std::vector<std::uint32_t> selectable_;
    bool drawn_ = false;
    std::set<std::uint32_t> shownRows_;
    std::unique_ptr<WindowBulkBar> bulk_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
    Observers::Token token_ = 0;
    Coalesce later_{this, [this] { rebuild(); }};
};

} // namespace sweeply
