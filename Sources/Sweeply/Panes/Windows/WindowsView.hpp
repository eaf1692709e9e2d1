#pragma once
// The Windows pane: its title, the idle limits, and pill tabs over the windows, browser tabs, closed
// tabs and workspaces lists.
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Observers.hpp"
#include "Base/RawEnum.hpp"
#include "Kit/Coalesce.hpp"
#include "Model/Config.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Windows/SpacesSection.hpp"

namespace sweeply {

class BulkBar;
class PillTabs;
class PaneLayout;
class Line;

enum class WindowsTab { windows, tabs, closed, spaces };
template <> struct EnumNames<WindowsTab> {
    static constexpr std::array values{
        std::pair{WindowsTab::windows, std::string_view("Windows")},
        std::pair{WindowsTab::tabs, std::string_view("Browser tabs")},
        std::pair{WindowsTab::closed, std::string_view("Closed tabs")},
        std::pair{WindowsTab::spaces, std::string_view("Spaces")},
    };
};
inline std::optional<WindowsTab> parseWindowsTab(std::string_view raw) { return parseRaw<WindowsTab>(raw); }

namespace WindowsPane {
// A stored value that names no tab opens Windows.
WindowsTab storedTab(std::string_view stored);
// The tab's shown name; the stored value stays its raw one.
std::string_view tabTitle(WindowsTab);
std::string help(const Limits&);
// The pill counts, absent where there is nothing to count yet.
struct Counts {
    std::optional<std::int64_t> windows, tabs;
    std::int64_t closed = 0;
    std::optional<std::int64_t> spaces;
    bool operator==(const Counts&) const = default;
};
Counts counts(const Snapshot*, const Config&, std::size_t closedTabs);
} // namespace WindowsPane

class WindowsView : public QWidget {
  public:
    // The selected tab is kept in the settings under "windowsTab".
    WindowsView(PaneContext, std::shared_ptr<Focus>, std::function<void()> overview = {},
                std::function<bool(const std::string&, const std::string&, const std::string&)> confirm = {},
                QWidget* parent = nullptr);
    ~WindowsView() override;

    WindowsTab tab() const { return tab_; }
    void select(WindowsTab);
    PillTabs* pills() const { return pills_; }
    BulkBar* bulkBar() const { return bar_; }
    PaneLayout* layoutFrame() const { return layout_; }

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    QWidget* makeContent();
    void refresh();
    void placeBar();

    PaneContext ctx_;
    std::shared_ptr<Focus> focus_;
    std::function<void()> overview_;
    std::function<bool(const std::string&, const std::string&, const std::string&)> confirm_;
    WindowsTab tab_ = WindowsTab::windows;
    PillTabs* pills_ = nullptr;
    QWidget* help_ = nullptr;
    PaneLayout* layout_ = nullptr;
    BulkBar* bar_ = nullptr;
    std::shared_ptr<std::function<void(std::optional<BulkBarState>)>> sink_;
    Observers::Token token_ = 0;
    Coalesce later_{this, [this] { refresh(); }};
};

} // namespace sweeply
