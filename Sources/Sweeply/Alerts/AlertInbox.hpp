#pragma once
// The window side of the alerts: the latest alert that reached the user in the app's window instead of
// a desktop notification, why that happens, and the alerts of this session however they were shown,
// which stay listed after their notification is gone. Written by the notifier only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Observers.hpp"
#include "Kit/Toast.hpp"
#include "Model/UsageWatch.hpp"

namespace sweeply {

// One alert as it reached the user, notification or window alike.
struct PastAlert {
    Date at{};
    std::string title;
    std::optional<std::string> body;
    bool operator==(const PastAlert&) const = default;
};

// Observed fields: "latest", "notificationsOff", "unavailable", "past"; told only when the value changes.
class AlertInbox {
  public:
    // The session's alerts are kept up to this many, the oldest dropped first.
    static constexpr std::size_t pastLimit = 20;

    explicit AlertInbox(std::function<Date()> now = currentDate) : now_(std::move(now)) {}

    const std::optional<Toast>& latest() const { return latest_; }
    // Newest first.
    const std::vector<PastAlert>& past() const { return past_; }
    bool notificationsOff() const { return notificationsOff_; }
    bool unavailable() const { return unavailable_; }

    void setLatest(std::optional<Toast> t) { observers_.set(latest_, std::move(t), "latest"); }
    void setNotificationsOff(bool v) { observers_.set(notificationsOff_, v, "notificationsOff"); }
    void setUnavailable(bool v) { observers_.set(unavailable_, v, "unavailable"); }
    // Lists an alert as shown now.
    void record(std::string title, std::optional<std::string> body);

    Observers& observers() { return observers_; }

  private:
    std::function<Date()> now_;
    std::vector<PastAlert> past_;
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
