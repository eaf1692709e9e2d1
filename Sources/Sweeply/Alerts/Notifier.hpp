#pragma once
// Brings the engine's usage alerts and background-stop reports to the user as desktop notifications
// with answers (quit the app, keep it for today, always keep the program), and carries the answers
// out. Where no notification can be shown the alert goes to the window inbox instead.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Alerts/AlertInbox.hpp"
#include "Alerts/NotificationCenter.hpp"
#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"

namespace sweeply {

// What the notifier reads and asks of the engine; the app passes the engine itself.
class AlertEngine {
  public:
    virtual ~AlertEngine() = default;
    virtual const Config& config() const = 0;
    virtual const std::optional<Snapshot>& snapshot() const = 0;
    virtual void quietForToday(const std::string& key) = 0;
    virtual void keepRespawning(const std::string& processKey) = 0;
    virtual std::optional<Engine::Refusals> actNow(const std::vector<Pick>&, bool quitNow, Engine::PicksDone) = 0;
    // A disk cleanup is running and paused at this moment.
    virtual bool diskPaused() const = 0;
};
std::shared_ptr<AlertEngine> alertEngine(std::shared_ptr<Engine>);

class Notifier : public std::enable_shared_from_this<Notifier> {
  public:
    // What a notification carries for its answer; kept here, keyed by the request id, never read
    // back from the notification service.
    struct Info {
        std::optional<std::string> app;
        std::optional<std::string> keep;
        std::optional<std::string> name;
        std::optional<std::int64_t> pid;
        std::optional<std::string> path;
        bool operator==(const Info&) const = default;
    };

    struct QuitStatus {
        enum class Kind { busy, result, gone };
        Kind kind = Kind::gone;
        bool paused = false;        // busy: a disk cleanup is paused
        std::optional<Toast> toast; // result
        static QuitStatus busy(bool paused) { return {Kind::busy, paused, std::nullopt}; }
        static QuitStatus result(Toast t) { return {Kind::result, false, std::move(t)}; }
        static QuitStatus gone() { return {}; }
    };

    // Without a centre every alert goes to the inbox and the inbox is marked unavailable.
    // `activate` brings the app forward when the user clicks a notification.
    static std::shared_ptr<Notifier> create(std::shared_ptr<AlertEngine>, std::shared_ptr<AlertInbox>,
                                            std::shared_ptr<NotificationCenter> center,
                                            std::function<void()> activate = {});

    void setActivate(std::function<void()> f) { activate_ = std::move(f); }

    void post(const std::vector<UsageAlert>&);
    void stopped(const std::vector<ActionResult>&);
    void refreshStatus();

    // The answer to a request this notifier posted; the action "default" (or any other unknown one)
    // is a click on the notification itself.
    void answer(const std::string& request, const std::string& action);

    static std::optional<Pick> quitPick(std::int32_t pid, const std::string& app, const std::optional<Snapshot>&);
    static Toast quitToast(const QuitStatus&, const std::string& name);
    // The key an alert is silenced under: the app's for cpu and memory, the pressure key otherwise.
    static std::string alertKey(const UsageAlert&);

    // The info kept for a request id that is still answerable; for tests.
    std::optional<Info> infoFor(const std::string& request) const;

  private:
    Notifier(std::shared_ptr<AlertEngine>, std::shared_ptr<AlertInbox>, std::shared_ptr<NotificationCenter>,
             std::function<void()> activate);
    void show(const std::string& title, const std::optional<std::string>& body,
              const std::optional<std::string>& category, const std::string& id, Info info);
    void report(const Toast&, const std::optional<std::string>& app);
    void handle(const std::string& action, const Info&);
    void quit(const Info&);

    std::shared_ptr<AlertEngine> engine_;
    std::shared_ptr<AlertInbox> inbox_;
    std::shared_ptr<NotificationCenter> center_;
    std::function<void()> activate_;
    bool asked_ = false;
    std::map<std::string, Info> infos_;
};

} // namespace sweeply
