#pragma once
// The Disk pane: free, used and cleanable space over the usage bar, then either the cleanup rules
// or the large and stale files, each with its picks, bulk bar and the strip of a running cleanup.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Base/Observers.hpp"
#include "Kit/Coalesce.hpp"
#include "Kit/Selection.hpp"
#include "Panes/Disk/DiskModel.hpp"

class QLabel;
class QMessageBox;

namespace sweeply {

class BulkBar;
class DiskRunStrip;
class Engine;
class PaneLayout;
class PillTabs;
class Toaster;

namespace disk {
class UsageBlock;
class RulesTab;
class FilesTab;
} // namespace disk

class DiskView : public QWidget {
  public:
    // `scanDisk` asks for a new disk scan into the engine; without it the pane works from whatever
    // scan the engine has.
    DiskView(std::shared_ptr<Engine>, std::shared_ptr<Toaster>, std::function<void()> scanDisk = {},
             QWidget* parent = nullptr);
    ~DiskView() override;

    // Redraws from the engine now; engine changes ask for it on the next turn of the event loop.
    void refresh();
    DiskTab tab() const { return tab_; }
    void setTab(DiskTab);

    // Actions of the tabs. Clean now measures again first when the scan is too old to act on.
    void cleanNow();
    void moveToTrash(const std::vector<Suggestion>& chosen);
    void ignore(const std::vector<Suggestion>& chosen);
    void turnRules(bool on);
    void skipRules(const std::vector<Action>& skips);
    void setRule(DiskRule, bool on);

    Picks<DiskRule>& rulePicks() { return rulePicks_; }
    Picks<std::string>& filePicks() { return filePicks_; }
    Engine& engine() const { return *engine_; }
    const std::shared_ptr<Toaster>& toaster() const { return toaster_; }
    void scheduleRefresh();

    // For tests and pictures.
    QLabel* summary() const { return summary_; }
    QLabel* measuring() const { return measuring_; }
    QWidget* usage() const;
    PillTabs* tabs() const { return tabs_; }
    BulkBar* bulkBar() const { return bar_; }
    QMessageBox* confirmation() const;
    // The strip of the tab shown, while a cleanup runs.
    DiskRunStrip* strip() const;
    QWidget* ruleRow(DiskRule) const;
    QWidget* fileRow(const std::string& path) const;

  private:
    void clean(const std::vector<DiskRule>& rules);
    void confirm(const QString& title, const QString& message, const QString& button, std::function<void()> yes);
    void confirmClean();
    void confirmTrash();
    std::optional<BulkBarState> bulkState(const DiskModel::Inputs&);
    QWidget* makeContent();

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    std::function<void()> scanDisk_;
    struct PendingClean {
        std::vector<DiskRule> rules;
        Date asked;
    };
    std::optional<PendingClean> pendingClean_; // a clean waiting for the scan it asked for
    std::optional<Date> rescanFor_;            // the old scan a rescan was last asked for
    DiskTab tab_;
    Picks<std::string> filePicks_;
    Picks<DiskRule> rulePicks_;
    std::vector<std::string> listedPaths_;

    QLabel* summary_;
    disk::UsageBlock* usage_;
    QLabel* measuring_;
    PillTabs* tabs_;
    PaneLayout* page_;
    BulkBar* bar_;
    QPointer<disk::RulesTab> rules_;
    QPointer<disk::FilesTab> files_;
    QPointer<QMessageBox> confirmation_;
    std::vector<Observers::Token> tokens_;
    Coalesce later_{this, [this] { refresh(); }};
};

} // namespace sweeply
