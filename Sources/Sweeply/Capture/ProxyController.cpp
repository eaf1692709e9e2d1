#include "Capture/ProxyController.hpp"

#include <algorithm>

#include "Capture/MissingProgram.hpp"
#include <utility>

namespace sweeply {

std::shared_ptr<ProxyController> ProxyController::create(Setup setup) {
    auto controller = std::shared_ptr<ProxyController>(new ProxyController(std::move(setup)));
    controller->installInterruptionHandler();
    return controller;
}

ProxyController::ProxyController(Setup setup) : setup_(std::move(setup)) {
    if (!setup_.store.timers) setup_.store.timers = setup_.timers;
    store_ = FlowStore::create(setup_.store);
    certTrusted_ = setup_.ca->isTrusted();
    certFirefoxStores_ = setup_.ca->firefoxStores();
    helperApproval_ = setup_.helper->approval();
    helperRefusal_ = setup_.helper->refusal();
}

ProxyController::~ProxyController() {
    cancelPoller();
}

// ---- observed fields ----

void ProxyController::setState(CaptureState s) {
    observers_.set(state_, std::move(s), "state");
    // Routing apps again means nothing once capture is off.
    if (!state_.live() && lastError_ == helperRestarted) setError(std::nullopt);
    if (!state_.live()) setRoutingRefused(false);
}
void ProxyController::setError(std::optional<std::string> e) {
    observers_.set(lastError_, std::move(e), "lastError");
}
void ProxyController::setApplied(bool on) {
    observers_.set(systemProxyApplied_, on, "systemProxyApplied");
    if (on) setRoutingRefused(false);
}
void ProxyController::setRoutingRefused(bool on) {
    observers_.set(routingRefused_, on, "routingRefused");
}
void ProxyController::setLanAddress(std::optional<std::string> a) {
    observers_.set(lanAddress_, std::move(a), "lanAddress");
}
void ProxyController::setPending(std::vector<std::string> list) {
    observers_.set(pendingDevices_, std::move(list), "pendingDevices");
}
void ProxyController::setAllowed(std::vector<std::string> list) {
    observers_.set(allowedDevices_, std::move(list), "allowedDevices");
}
void ProxyController::readTrust() {
    observers_.set(certFirefoxStores_, setup_.ca->firefoxStores(), "certTrusted");
    observers_.set(certTrusted_, setup_.ca->isTrusted(), "certTrusted");
}

std::shared_ptr<WorkTask> ProxyController::addWork() {
    auto task = WorkTask::make();
    work_.push_back(task);
    return task;
}

void ProxyController::send(const EngineCommand& command) {
    if (state_.live()) setup_.engine->send(command);
}

// ---- lifecycle ----

void ProxyController::start() {
    if (state_.live()) return;
    // A missing engine is no failed run: the capture stays off and says how to bring the program back.
    if (const auto missing = setup_.engine->missingProgram()) {
        setError(missingProgramText(MissingProgram::engine, *missing));
        return;
    }
    setState(CaptureState::starting());
    setError(std::nullopt);
    stopReason_.reset();
    const std::int64_t g = ++generation_;

    // Read before anything starts: a stored authority that cannot be read fails the start rather than
    // letting the engine make a new one, which would replace the one the user trusts at the next save.
    const CALoad stored = setup_.ca->load();
    if (stored.error) {
        setState(CaptureState::failed(*stored.error));
        return;
    }

    const std::weak_ptr<ProxyController> weak = weak_from_this();
    const auto launchError = setup_.engine->launch(
        [weak, g](const ProxyEvent& event) {
            const auto self = weak.lock();
            if (self && self->generation_ == g) self->handle(event);
        },
        [weak, g](const std::string& message) {
            const auto self = weak.lock();
            if (self && self->generation_ == g) self->engineExited(message);
        });
    if (launchError) {
        setState(CaptureState::failed(*launchError));
        return;
    }

    cancelPoller();
    poller_ = std::make_shared<bool>(false);
    schedulePoll(poller_);

    // Ids of the new engine run continue above the flows already shown.
    store_->newSession();
    const Config config = setup_.config ? setup_.config() : Config{};
    EngineCommand::Start command{.port = enginePort,
                                 .rules = ProxyRules{config.sslProxyHosts, config.sslNeverHosts},
                                 .lan = lanAddress_};
    if (stored.pair) {
        command.caCertPEM = stored.pair->certPEM;
        command.caKeyPEM = stored.pair->keyPEM;
    }
    send({command});
}

void ProxyController::cancelPoller() {
    if (poller_) *poller_ = true;
    poller_.reset();
}

void ProxyController::schedulePoll(std::shared_ptr<bool> cancelled) {
    if (!setup_.timers) return;
    // The first poll comes one interval after the start; each next one an interval after the last ended.
    setup_.timers->after(setup_.pollInterval, [weak = weak_from_this(), cancelled] {
        if (*cancelled) return;
        const auto self = weak.lock();
        if (!self) return;
        self->refreshStatus([weak, cancelled] {
            if (*cancelled) return;
            if (const auto again = weak.lock()) again->schedulePoll(cancelled);
        });
    });
}

void ProxyController::handle(const ProxyEvent& event) {
    const auto weak = weak_from_this();
    if (const auto* ca = std::get_if<ProxyEvent::Ca>(&event.value)) {
        // The engine made a new authority: keep it for the next runs.
        auto task = addWork();
        setup_.ca->save(ca->certPEM, ca->keyPEM, [weak, task](std::optional<CAFailure> failure) {
            if (const auto self = weak.lock()) {
                if (failure)
                    self->setError(failure->kind == CAFailure::Kind::ca
                                       ? failure->message
                                       : "Cannot keep the certificate: " + failure->message);
                self->readTrust();
            }
            task->finish();
        });
    } else if (const auto* ready = std::get_if<ProxyEvent::Ready>(&event.value)) {
        if (!state_.live()) return;
        setState(CaptureState::capturing(ready->port, ready->lan));
        if (systemProxy_ && !systemProxyApplied_) {
            auto task = addWork();
            applySystemProxy(ready->port, [task] { task->finish(); });
        }
    } else if (const auto* device = std::get_if<ProxyEvent::Device>(&event.value)) {
        const auto has = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), device->ip) != list.end();
        };
        if (has(allowedDevices_) || has(pendingDevices_)) return;
        auto pending = pendingDevices_;
        pending.push_back(device->ip);
        setPending(std::move(pending));
    } else if (const auto* stopped = std::get_if<ProxyEvent::Stopped>(&event.value)) {
        if (!stopped->reason.empty()) stopReason_ = stopped->reason;
    } else {
        store_->enqueue(event);
    }
}

void ProxyController::engineExited(const std::string& message) {
    if (std::holds_alternative<CaptureState::Idle>(state_.value)) return;
    cancelPoller();
    WorkList before = work_;
    const std::string reason = stopReason_ ? *stopReason_ : message;
    setLanAddress(std::nullopt);
    setPending({});
    setAllowed({});
    // The state turns failed only once earlier work and the undo of the system proxy are over.
    auto task = addWork();
    awaitEach(std::move(before), [weak = weak_from_this(), task, reason] {
        const auto self = weak.lock();
        if (!self) return;
        const auto fail = [weak, task, reason] {
            if (const auto s = weak.lock()) s->setState(CaptureState::failed(reason));
            task->finish();
        };
        if (!self->systemProxyApplied_ && !self->leftSwitched()) {
            fail();
            return;
        }
        self->putBack([weak, fail](bool) {
            if (const auto s = weak.lock()) s->setApplied(false);
            fail();
        });
    });
}

void ProxyController::stop(Done done) {
    setError(std::nullopt);
    ++generation_; // events and the exit of the run being stopped are dropped from here on
    cancelPoller();
    settle([weak = weak_from_this(), done = std::move(done)] {
        const auto self = weak.lock();
        if (!self) return;
        const auto finish = [weak, done] {
            const auto s = weak.lock();
            if (!s) return;
            s->setup_.engine->terminate();
            s->setState(CaptureState::idle());
            s->setLanAddress(std::nullopt);
            s->setPending({});
            s->setAllowed({});
            if (done) done();
        };
        if (!self->systemProxyApplied_ && !self->leftSwitched()) {
            finish();
            return;
        }
        // Cleared whatever the helper answers: the helper restores by itself once the engine is gone, and
        // one that is gone is started again; what stays switched shows as proxyLeftSwitched.
        self->putBack([weak, finish](bool) {
            if (const auto s = weak.lock()) s->setApplied(false);
            finish();
        });
    });
}

std::vector<std::string> ProxyController::missingPrograms() const {
    std::vector<std::string> out;
    if (const auto engine = setup_.engine->missingProgram())
        out.push_back(missingProgramText(MissingProgram::engine, *engine));
    // The helper only matters where the desktop has proxy settings for it to switch.
    if (const auto helper = setup_.helper->missingProgram();
        helper && helperApproval_ != HelperApproval::unavailable)
        out.push_back(missingProgramText(MissingProgram::helper, *helper));
    return out;
}

void ProxyController::settle(Done done) {
    WorkList snapshot = work_;
    awaitEach(snapshot, [weak = weak_from_this(), snapshot, done = std::move(done)] {
        const auto self = weak.lock();
        if (!self) return;
        std::erase_if(self->work_, [&snapshot](const std::shared_ptr<WorkTask>& t) {
            return std::find(snapshot.begin(), snapshot.end(), t) != snapshot.end();
        });
        if (done) done();
    });
}

} // namespace sweeply
