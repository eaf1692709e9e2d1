#pragma once
// The "Browser tabs" tab of the Windows pane: the tabs the latest sample read, oldest viewed first,
// searchable, with a Show button per row and a bulk bar over the picked tabs. The list scrolls by
// itself and keeps its bulk bar below it, so its host gives it the remaining height.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Observers.hpp"
#include "Kit/Coalesce.hpp"
#include "Kit/Selection.hpp"
#include "Panes/Windows/BrowserTabsModel.hpp"
#include "Panes/Windows/TabListFrame.hpp"

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace sweeply {

class BulkBar;
class Engine;
class PickBox;
class PickHeader;
class SearchField;
class Toaster;

struct BrowserTabsDeps {
    // Brings the running browser with this pid forward; false when it cannot be.
    std::function<bool(std::int32_t pid)> activate;
    // Runs a show script with its 5 s time-out, off the main thread; the reply, absent on failure.
    std::function<std::optional<std::string>(const std::string& script)> runScript;
    // Whether the browser's latest answer was refused as too large to read.
    std::function<bool(const std::string& browser)> refused;
    // Whether the browser's extension talks to Sweeply, and what to do when it does not.
    BrowserLinkProbe link;

    // The script tool and the process table of this machine.
    static BrowserTabsDeps live();
};

class BrowserTabsList : public QWidget {
  public:
    BrowserTabsList(std::shared_ptr<Engine>, std::shared_ptr<Toaster>, BrowserTabsDeps, QWidget* parent = nullptr);
    ~BrowserTabsList() override;

    // The BROWSER column: as wide as the longest browser name in the row font, within bounds; a longer
    // name is cut with the whole of it in its tooltip.
    static int browserColumnWidth();
    static constexpr int widestBrowserColumn = 170;

    void setQuery(const QString&);
    const Picks<BrowserTab>& picks() const { return picks_; }
    const BrowserTabsSection::Derived& derived() const { return derived_; }
    // The bar the list shows below itself; absent while nothing is picked.
    std::optional<BulkBarState> bar();
    void showTab(const BrowserTab&);
    // The confirmation's "Close": the picks, in listed order, go to the engine.
    void closeNow();

    SearchField* search() const { return search_; }
    BulkBar* bulkBar() const { return frame_.bulk(); }
    PickHeader* pickHeader() const { return header_; }
    QMessageBox* confirmation() const { return confirm_; }
    PickBox* boxOf(const BrowserTab& tab) const { return boxes_.of(tab); }

  private:
    void refresh();
    void rebuildRows();
    void picksChanged();
    void askClose();
    QWidget* row(const BrowserTab&);

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    BrowserTabsDeps deps_;
    TabListFrame frame_{this, [this] { return bar(); }};
    std::vector<Observers::Token> tokens_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // One tick changes several fields; the list is recomputed once for all of them.
    Coalesce later_{this, [this] { refresh(); }};

    QString query_;
    Picks<BrowserTab> picks_;
    BrowserTabsSection::Derived derived_;
    std::vector<BrowserTab> lastPickable_;

    QWidget* usageBlock_;
    QVBoxLayout* usage_;
    QLabel* empty_;
    QLabel* refused_ = nullptr;
    QWidget* searchRow_;
    SearchField* search_;
    QLabel* count_;
    QWidget* noMatch_;
    QLabel* noMatchText_;
    QWidget* card_;
    PickHeader* header_;
    QVBoxLayout* rows_;
    QMessageBox* confirm_ = nullptr;
    RowBoxes<BrowserTab> boxes_;
};

} // namespace sweeply
