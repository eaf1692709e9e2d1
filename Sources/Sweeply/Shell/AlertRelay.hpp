#pragma once
// Brings what the alert inbox holds (alerts that no desktop notification carried) to the user: the
// dashboard shows it as its toast while open, or when next opened; until then the tray icon is marked.
#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "Base/Observers.hpp"
#include "Kit/Toast.hpp"

namespace sweeply {

class AlertInbox;
class DashboardWindow;
class TrayItem;

// The pure half: which toast to show and whether one waits unread.
class AlertRelayState {
  public:
    // A new latest alert; the toast to show now, absent while the dashboard is closed.
    std::optional<Toast> arrived(const Toast&, bool dashboardOpen);
    // The dashboard came into view; the alert that waited for it, if any.
    std::optional<Toast> opened();
    bool unread() const { return waiting_.has_value(); }
    const std::optional<Toast>& waiting() const { return waiting_; }

  private:
    std::optional<Toast> waiting_;
};

class AlertRelay : public QObject {
  public:
    AlertRelay(std::shared_ptr<AlertInbox>, DashboardWindow&, TrayItem&);
    ~AlertRelay() override;
    bool unread() const { return state_.unread(); }

  protected:
    bool eventFilter(QObject*, QEvent*) override;

  private:
    void latestChanged();

    std::shared_ptr<AlertInbox> inbox_;
    DashboardWindow& dashboard_;
    TrayItem& tray_;
    AlertRelayState state_;
    Observers::Token token_{};
};

} // namespace sweeply
