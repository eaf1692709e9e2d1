#pragma once
// The narrow face of the desktop's notification service that the notifier needs. Every call and
// every callback happens on the main thread; the callbacks may come later, from the event loop.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sweeply {

enum class NotifyAuth { notDetermined, denied, authorized, provisional, ephemeral };

struct NotifyAction {
    std::string id;
    std::string title;
    bool operator==(const NotifyAction&) const = default;
};

struct NotifyRequest {
    std::string id; // a later request with the same id replaces the earlier notification
    std::string title;
    std::optional<std::string> body;
    std::vector<NotifyAction> actions; // from the request's category; none for a plain message
    bool operator==(const NotifyRequest&) const = default;
};

struct NotifySettings {
    NotifyAuth status = NotifyAuth::notDetermined;
    bool actions = true; // false: the service shows notifications without buttons
    bool reachable = true; // false: no notification service answered
};

class NotificationCenter {
  public:
    // The request id and the action id of an answer; a click on the notification itself comes with
    // an action id of its own ("default").
    using Answer = std::function<void(const std::string& request, const std::string& action)>;

    virtual ~NotificationCenter() = default;
    virtual void requestAuthorization(std::function<void()> done) = 0;
    virtual void settings(std::function<void(NotifySettings)> done) = 0;
    // done(false) when the service refused or did not answer.
    virtual void add(const NotifyRequest&, std::function<void(bool shown)> done) = 0;
    // Only answers to requests this centre added reach the handler.
    virtual void setAnswerHandler(Answer) = 0;
    // Called when the service may have come or gone, so its status is read again.
    virtual void setStatusHandler(std::function<void()>) {}
};

} // namespace sweeply
