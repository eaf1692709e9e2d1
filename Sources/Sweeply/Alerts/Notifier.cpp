#include "Alerts/Notifier.hpp"

#include <limits>

#include "Kit/ShownText.hpp"

namespace sweeply {

namespace {

class EngineAlerts final : public AlertEngine {
  public:
    explicit EngineAlerts(std::shared_ptr<Engine> e) : engine_(std::move(e)) {}
    const Config& config() const override { return engine_->config(); }
    const std::optional<Snapshot>& snapshot() const override { return engine_->snapshot(); }
    void quietForToday(const std::string& key) override { engine_->quietForToday(key); }
    void keepRespawning(const std::string& key) override { engine_->keepRespawning(key); }
    std::optional<Engine::Refusals> actNow(const std::vector<Pick>& picks, bool quitNow,
                                           Engine::PicksDone done) override {
        return engine_->actNow(picks, quitNow, std::move(done));
    }
    bool diskPaused() const override { return engine_->diskRun() && engine_->diskRun()->paused; }

  private:
    std::shared_ptr<Engine> engine_;
};

std::vector<NotifyAction> actionsOf(const std::optional<std::string>& category) {
    if (category == "usage") return {{"quit", "Quit"}, {"keep", "Keep for today"}};
    if (category == "stopped") return {{"alwaysKeep", "Always keep"}};
    return {};
}

} // namespace

std::shared_ptr<AlertEngine> alertEngine(std::shared_ptr<Engine> engine) {
    return std::make_shared<EngineAlerts>(std::move(engine));
}

Notifier::Notifier(std::shared_ptr<AlertEngine> engine, std::shared_ptr<AlertInbox> inbox,
                   std::shared_ptr<NotificationCenter> center, std::function<void()> activate)
    : engine_(std::move(engine)), inbox_(std::move(inbox)), center_(std::move(center)), activate_(std::move(activate)) {}

std::shared_ptr<Notifier> Notifier::create(std::shared_ptr<AlertEngine> engine, std::shared_ptr<AlertInbox> inbox,
                                           std::shared_ptr<NotificationCenter> center, std::function<void()> activate) {
    std::shared_ptr<Notifier> n(new Notifier(std::move(engine), std::move(inbox), std::move(center), std::move(activate)));
    n->inbox_->setUnavailable(!n->center_);
    if (n->center_) {
        n->center_->setStatusHandler([weak = std::weak_ptr<Notifier>(n)] {
            if (const auto self = weak.lock()) self->refreshStatus();
        });
        n->center_->setAnswerHandler([weak = std::weak_ptr<Notifier>(n)](const std::string& request, const std::string& action) {
            if (const auto self = weak.lock()) self->answer(request, action);
        });
    }
    return n;
}

std::string Notifier::alertKey(const UsageAlert& a) {
    return a.kind.which == UsageAlert::Kind::Case::pressure ? std::string(UsageWatch::pressureKey) : a.app;
}

void Notifier::post(const std::vector<UsageAlert>& alerts) {
    const double window = engine_->config().usageAlerts.appCPUWindow;
    for (const auto& a : alerts) {
        const auto key = alertKey(a);
        show(UsageAlertText::title(a, window), UsageAlertText::body(a), "usage", "usage." + key,
             Info{.app = a.app, .keep = key, .name = a.name, .pid = a.pid});
    }
}

void Notifier::stopped(const std::vector<ActionResult>& results) {
    if (!engine_->config().usageAlerts.on) return;
    for (const auto& r : results) {
        const auto& action = r.action;
        show("Stopped " + shownText(action.target), "It used " + action.reason + " in the background.", "stopped",
             "stopped." + action.path.value_or(action.target), Info{.path = action.path.value_or("")});
    }
}

void Notifier::refreshStatus() {
    if (!center_) return;
    center_->settings([weak = weak_from_this()](NotifySettings s) {
        if (const auto self = weak.lock()) {
            self->inbox_->setNotificationsOff(s.status == NotifyAuth::denied);
            self->inbox_->setUnavailable(!s.reachable);
        }
    });
}

void Notifier::show(const std::string& title, const std::optional<std::string>& body,
                    const std::optional<std::string>& category, const std::string& id, Info info) {
    const Toast toast = Toast::make(body ? title + " · " + *body : title, false);
    // Listed whichever way it goes, so it is still there once its notification is gone.
    inbox_->record(title, body);
    if (!center_) {
        inbox_->setLatest(toast);
        return;
    }
    const NotifyRequest request{.id = id, .title = title, .body = body, .actions = actionsOf(category)};
    const std::weak_ptr<Notifier> weak = weak_from_this();
    auto deliver = [weak, request, toast, info = std::move(info)]() {
        const auto self = weak.lock();
        if (!self) return;
        self->center_->settings([weak, request, toast, info](NotifySettings s) {
            const auto self = weak.lock();
            if (!self) return;
            self->inbox_->setNotificationsOff(s.status == NotifyAuth::denied);
            self->inbox_->setUnavailable(!s.reachable);
            if (s.status != NotifyAuth::authorized && s.status != NotifyAuth::provisional) {
                self->inbox_->setLatest(toast);
                return;
            }
            // Without buttons the answer can only be given in the window, so the alert goes there too.
            NotifyRequest plain = request;
            if (!s.actions && !plain.actions.empty()) {
                plain.actions.clear();
                self->inbox_->setLatest(toast);
            }
            self->center_->add(plain, [weak, id = request.id, toast, info](bool shown) {
                const auto self = weak.lock();
                if (!self) return;
                if (shown) self->infos_[id] = info;
                else self->inbox_->setLatest(toast); // never lose an alert the service would not take
            });
        });
    };
    if (!asked_) {
        asked_ = true; // before the first wait, so the other alerts of a batch never ask again
        center_->requestAuthorization(std::move(deliver));
    } else {
        deliver();
    }
}

void Notifier::report(const Toast& toast, const std::optional<std::string>& app) {
    if (!center_) {
        inbox_->record(toast.text, std::nullopt);
        inbox_->setLatest(toast);
        return;
    }
    show(toast.text, std::nullopt, std::nullopt, "quit." + app.value_or("app"), {});
}

std::optional<Notifier::Info> Notifier::infoFor(const std::string& request) const {
    const auto it = infos_.find(request);
    if (it == infos_.end()) return std::nullopt;
    return it->second;
}

void Notifier::answer(const std::string& request, const std::string& action) {
    const auto it = infos_.find(request);
    if (it == infos_.end()) return; // not a notification of ours
    const Info info = it->second;
    handle(action, info);
}

void Notifier::handle(const std::string& action, const Info& info) {
    if (action == "quit") {
        quit(info);
    } else if (action == "keep") {
        if (info.keep) engine_->quietForToday(*info.keep);
        if (info.app && info.app != info.keep) engine_->quietForToday(*info.app);
    } else if (action == "alwaysKeep") {
        if (info.path && !info.path->empty()) engine_->keepRespawning(*info.path);
    } else if (activate_) {
        activate_();
    }
}

void Notifier::quit(const Info& info) {
    const std::string name = info.name.value_or("the app");
    // A pid outside 32 bits cannot be one of ours: treated as absent.
    std::optional<std::int32_t> pid;
    if (info.pid && *info.pid >= std::numeric_limits<std::int32_t>::min() &&
        *info.pid <= std::numeric_limits<std::int32_t>::max())
        pid = static_cast<std::int32_t>(*info.pid);
    const auto pick = pid && info.app ? quitPick(*pid, *info.app, engine_->snapshot()) : std::nullopt;
    if (!pick) {
        report(quitToast(QuitStatus::gone(), name), info.app);
        return;
    }
    const auto refused = engine_->actNow(
        {*pick}, true,
        [weak = weak_from_this(), name, app = info.app](const std::vector<ActionResult>& results,
                                                         const Engine::Refusals& refused) {
            const auto self = weak.lock();
            if (!self) return;
            const Toast t = Toast::result("Quit", "app", std::nullopt, false, results, refused,
                                          [name](const Pick&) { return name; });
            self->report(quitToast(QuitStatus::result(t), name), app);
        });
    if (!refused) report(quitToast(QuitStatus::busy(engine_->diskPaused()), name), info.app);
}

std::optional<Pick> Notifier::quitPick(std::int32_t pid, const std::string& app, const std::optional<Snapshot>& snapshot) {
    if (!snapshot) return std::nullopt;
    for (const auto& a : snapshot->apps) {
        if (a.pid != pid) continue;
        // The pid may since belong to another app: only the app the alert named is quit.
        if (a.bundleID.value_or(a.name) == app) return Pick::app(pid);
        return std::nullopt;
    }
    return std::nullopt;
}

Toast Notifier::quitToast(const QuitStatus& status, const std::string& name) {
    switch (status.kind) {
    case QuitStatus::Kind::busy:
        if (status.paused) return Toast::paused();
        return Toast::make("A cleanup is running; try again in a moment.", true);
    case QuitStatus::Kind::result:
        return *status.toast;
    case QuitStatus::Kind::gone:
        break;
    }
    return Toast::make("Couldn't quit " + name + ": it's no longer open", true);
}

} // namespace sweeply
