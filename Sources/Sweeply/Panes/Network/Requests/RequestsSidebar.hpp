#pragma once
// The Requests tab's sidebar: "All requests", the pinned apps and domains, then every app and domain
// seen with its request count. Picking a row narrows the table; the pin button and the context menu
// pin and unpin through the flow store, which keeps the pins.
#include <QWidget>
#include <functional>
#include <set>

#include "Capture/RequestRows.hpp"

class QScrollArea;
class QVBoxLayout;

namespace sweeply {

class FlowStore;

class RequestsSidebar : public QWidget {
  public:
    // Redraws itself whenever the store's pins change.
    explicit RequestsSidebar(FlowStore& store, QWidget* parent = nullptr);
    ~RequestsSidebar() override;

    // The counts the tab's memo holds now.
    void setCounts(const SidebarCounts&);
    // The tab's pick; the sidebar highlights the rows that carry it. Reports nothing back.
    void setPick(const SidebarPick&);
    const SidebarPick& pick() const { return pick_; }

    // A click on a row, also on the row already picked.
    std::function<void(const SidebarPick&)> onPick;

    // Adds the pin to the store's pins or removes it; the store saves them at once.
    static void toggle(FlowStore&, const SidebarPick&);

  private:
    void rebuild();

    FlowStore& store_;
    std::uint64_t token_ = 0;
    SidebarCounts counts_;
    SidebarPick pick_;
    QScrollArea* scroll_;
    QWidget* list_ = nullptr;
};

} // namespace sweeply
