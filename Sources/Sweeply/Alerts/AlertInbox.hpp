#pragma once
// The window side of the alerts: the latest alert that reached the user in the app's window instead of
// a desktop notification, and why that happens. Written by the notifier only.
#include <optional>
#include <string>

#include "Base/Observers.hpp"
#include "Kit/Toast.hpp"
#include "Model/UsageWatch.hpp"

namespace sweeply {

// Observed fields: "latest", "notificationsOff", "unavailable"; told only when the value changes.
class AlertInbox {
  public:
    const std::optional<Toast>& latest() const { return latest_; }
    bool notificationsOff() const { return notificationsOff_; }
    bool unavailable() const { return unavailable_; }

    void setLatest(std::optional<Toast> t) { observers_.set(latest_, std::move(t), "latest"); }
    void setNotificationsOff(bool v) { observers_.set(notificationsOff_, v, "notificationsOff"); }
    void setUnavailable(bool v) { observers_.set(unavailable_, v, "unavailable"); }

    Observers& observers() { return observers_; }

  private:
    std::optional<Toast> latest_;
    bool notificationsOff_ = false;
    bool unavailable_ = false;
    Observers observers_;
};

// The title and body of a usage alert, in a notification and in the window alike.
namespace UsageAlertText {
// `window` is the CPU alert window in seconds.
std::string title(const UsageAlert&, double window);
std::string body(const UsageAlert&);
} // namespace UsageAlertText

} // namespace sweeply
