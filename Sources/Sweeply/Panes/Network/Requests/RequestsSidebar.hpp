#pragma once
// The Requests tab's sidebar: "All requests", the pinned apps and domains, then every app and domain
// seen with its request count. Picking a row narrows the table; the pin button and the context menu
// pin and unpin through the flow store, which keeps the pins.
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Capture/RequestRows.hpp"

class QScrollArea;
class QVBoxLayout;

namespace sweeply {

class FlowStore;
class PickRow;

// One line of the sidebar, top to bottom: a heading or a row that picks.
struct SidebarLine {
    enum class Look { heading, all, pinned, app, host };
    Look look = Look::heading;
    std::string title;                  // the heading, or the app or domain name
    SidebarPick pick;                   // rows only
    bool pinnable = false;
    std::optional<std::int64_t> count;  // absent on "All requests"
    std::optional<std::string> icon;    // app rows
    bool pinnedSection = false;         // a row under "Pinned"

    bool operator==(const SidebarLine&) const = default;
};
// "All requests"; while there are pins "Pinned", "All pinned" and each pin by name (count 0 and no icon
// when it has no traffic); "Apps" and its rows; "Domains" and its rows.
std::vector<SidebarLine> sidebarLines(const SidebarCounts&, const std::set<SidebarPick>& pins);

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

    // The rows now shown, for tests and screens.
    std::vector<PickRow*> rows() const;

  private:
    void rebuild();
    void recolour();

    FlowStore& store_;
    std::uint64_t token_ = 0;
    std::uint64_t themeToken_ = 0;
    SidebarCounts counts_;
    SidebarPick pick_;
    QScrollArea* scroll_;
    QWidget* list_ = nullptr;
    QVBoxLayout* lines_ = nullptr;
    std::vector<SidebarLine> shown_;
    std::vector<QWidget*> widgets_; // one per shown line
};

// A selectable row of the sidebar; pinnable rows carry a pin button that shows under the pointer.
class PickRow : public QWidget {
  public:
    PickRow(const SidebarLine&, QWidget* parent = nullptr);
    void setLine(const SidebarLine&);
    void setState(bool selected, std::optional<bool> pinned);
    const SidebarLine& line() const { return line_; }
    bool selected() const { return selected_; }
    std::optional<bool> pinned() const { return pinned_; }
    bool hovered() const { return hover_; }
    // The pin button's square; it shows and takes clicks only while the pointer is over the row.
    QRect pinRect() const;
    QSize sizeHint() const override;
    // "Pin <name>" or "Unpin <name>"; absent when the row cannot be pinned.
    std::optional<QString> pinText() const;

    std::function<void()> select;
    std::function<void()> togglePin;

  protected:
    bool event(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

  private:
    SidebarLine line_;
    bool selected_ = false;
    std::optional<bool> pinned_;
    bool hover_ = false;
};

} // namespace sweeply
