#pragma once
// The Settings pane: the page title, the tab strip and, in one card, the selected tab. Every change
// goes to the engine at once as a whole copy of its settings; the pane itself keeps only the chosen
// tab (in the user's settings) and what is on screen.
#include <QPointer>
#include <QWidget>
#include <utility>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Base/Observers.hpp"
#include "Browser/KnownBrowsers.hpp"
#include "Kit/Selection.hpp"
#include "Model/Config.hpp"
#include "Panes/Settings/RulesModel.hpp"
#include "Records/InstalledApp.hpp"

class QLabel;
class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace sweeply {

class BulkBar;
class Engine;
class LoginItem;
class PaneLayout;
class PickerSheet;
class PillTabs;
class Toaster;

class RulesView : public QWidget {
  public:
    enum class AddSheet { apps, processes, sites };

    // What the pane reaches beyond the engine; each may be left empty in tests.
    struct Services {
        std::shared_ptr<LoginItem> login;
        std::string home;
        std::function<void()> scanDisk;
        std::shared_ptr<MainQueue> queue; // hands the installed-app scan back
        std::function<QWidget*()> alerts;
        std::function<QWidget*(std::function<void()> showAllowlist)> protectedSection;
        std::function<QWidget*()> speedTest;
        // The browsers the Browsers tab offers; unset: those installed on this machine.
        std::function<std::vector<std::string>()> installedBrowsers;
        // Whether a browser's extension is connected, and the step that connects it.
        BrowserLinkProbe browserLink;
        // What keeps the bridge from listening in its runtime folder; unset or absent: nothing.
        std::function<std::optional<std::string>()> runtimeFolderProblem;
        // The kind of session whose windows the Windows tab describes.
        SessionKind session = SessionKind::x11;
    };

    RulesView(std::shared_ptr<Engine>, std::shared_ptr<Toaster>, Services, QWidget* parent = nullptr);
    ~RulesView() override;

    RulesTab tab() const { return tab_; }
    // A new tab clears the picks and the folder and path errors, and is remembered.
    void setTab(RulesTab);

    // Schedule.
    void setInterval(std::int64_t minutes);
    void setOpenAtLogin(bool on);
    bool openAtLogin() const { return openAtLogin_; }
    const std::optional<std::string>& loginError() const { return loginError_; }
    // The confirmed "End learning now".
    void endLearning();

    // Browsers and project folders.
    void setBrowser(const std::string& bundleID, bool on);
    void addRoot(const std::string& path);
    void removeRoot(std::size_t index, const std::string& value);
    const std::optional<std::string>& rootError() const { return rootError_; }

    // Allowlist.
    Picks<AllowEntry>& picks() { return picks_; }
    void picksChanged();
    void removeAllowEntry(std::size_t index, const AllowEntry&);
    void removeAllowEntries();
    void addAllow(KeepKind, const std::vector<std::string>& values);
    void addPaths(const std::vector<std::string>& paths);
    const std::optional<std::string>& pathError() const { return pathError_; }
    PickerSheet* openSheet(AddSheet);
    std::optional<BulkBarState> bulkState();
    BulkBar* bulkBar() const { return bulk_; }
    // The width of the kind column: its chips never clip.
    static int kindWidth();
    // Whether the section strip shows its sign of more sections before and after what fits.
    std::pair<bool, bool> stripMore() const;

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    QWidget* header();
    QWidget* content();
    void fill();
    QWidget* tabContent();
    QWidget* schedule();
    QWidget* browsers();
    QWidget* windowsTab();
    Rules::WindowSourceText currentWindowSource() const;
    std::vector<Rules::BrowserRow> currentBrowserRows() const;
    QWidget* disk();
    QWidget* allowlist();
    QWidget* entry(const QString& kind, const QString& value, std::optional<AllowEntry> pick,
                   std::function<void()> remove);
    void animateNewRows(const std::vector<std::pair<std::string, QWidget*>>& rows);
    void chooseRoot();
    void chooseAllowPaths();
    void chooseProgramFile();
    void showLearningHelp(QWidget* anchor);
    void confirmEndLearning();
    void configChanged();
    void placeBulk();
    bool apply(Config);
    void scanDisk();

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    Services services_;
    std::optional<std::string> rootError_;
    std::optional<std::string> pathError_;
    std::optional<std::vector<InstalledApp>> installed_;
    bool namingApps_ = false; // reading the installed apps for the names of app entries
    bool openAtLogin_ = false;
    std::optional<std::string> loginError_;
    RulesTab tab_ = RulesTab::schedule;
    Picks<AllowEntry> picks_;
    std::vector<AllowEntry> order_; // the allowlist rows as shown
    // The rows of the last drawing of this tab, so only rows that are new slide in; none after a tab change.
    std::optional<std::set<std::string>> lastRows_;
    // The Browsers tab as last drawn: redrawn when a browser's extension connects or goes away.
    std::vector<Rules::BrowserRow> browserRows_;
    // The Windows tab as last drawn: redrawn when the session's windows become readable or stop being so.
    Rules::WindowSourceText windowSource_;

    PaneLayout* layout_ = nullptr;
    PillTabs* tabs_ = nullptr;
    QScrollArea* strip_ = nullptr;
    QAbstractButton* moreBefore_ = nullptr; // over the strip's ends while sections are out of sight
    QAbstractButton* moreAfter_ = nullptr;
    QPointer<QWidget> holder_;
    QPointer<QWidget> pickHeader_; // the allowlist's PickHeader while shown
    QPointer<QWidget> addButton_;  // the allowlist's Add button while shown
    QWidget* shown_ = nullptr;
    BulkBar* bulk_ = nullptr;
    Observers::Token watch_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sweeply
