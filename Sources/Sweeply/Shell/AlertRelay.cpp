#include "Shell/AlertRelay.hpp"

#include <QEvent>
#include <utility>

#include "Alerts/AlertInbox.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/TrayItem.hpp"

namespace sweeply {

std::optional<Toast> AlertRelayState::arrived(const Toast& t, bool dashboardOpen) {
    if (dashboardOpen) {
        waiting_.reset();
        return t;
    }
    waiting_ = t; // only the newest waits: it is what the dashboard would show
    return std::nullopt;
}

std::optional<Toast> AlertRelayState::opened() {
    return std::exchange(waiting_, std::nullopt);
}

AlertRelay::AlertRelay(std::shared_ptr<AlertInbox> inbox, DashboardWindow& dashboard, TrayItem& tray)
    : inbox_(std::move(inbox)), dashboard_(dashboard), tray_(tray) {
    token_ = inbox_->observers().observe("latest", [this] { latestChanged(); });
    dashboard_.installEventFilter(this);
}

AlertRelay::~AlertRelay() {
    inbox_->observers().remove(token_);
    dashboard_.removeEventFilter(this);
}

void AlertRelay::latestChanged() {
    const auto& latest = inbox_->latest();
    if (!latest) return;
    if (const auto now = state_.arrived(*latest, dashboard_.isVisible())) dashboard_.alertArrived(*now);
    tray_.setUnread(state_.waiting() ? std::optional(state_.waiting()->text) : std::nullopt);
}

bool AlertRelay::eventFilter(QObject* watched, QEvent* e) {
    if (watched == &dashboard_ && e->type() == QEvent::Show) {
        if (const auto waiting = state_.opened()) dashboard_.alertArrived(*waiting);
        tray_.setUnread(std::nullopt);
    }
    return false;
}

} // namespace sweeply
