// The capture controller's side of the helper: routing the desktop's apps through the engine, the
// helper's approval and status, and the clean-up of settings an earlier run left switched.
#include "Capture/ProxyController.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Capture/MissingProgram.hpp"

namespace sweeply {

namespace {
constexpr const char* helperRestored =
    "Sweeply put your proxy settings back because its proxy stopped answering.";
} // namespace

void ProxyController::installInterruptionHandler() {
    setup_.helper->setOnInterrupted([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // A helper that turned the app away said why: shown at once (this asks the helper nothing).
        self->refreshHelperApproval();
        // Nothing was switched: nothing to undo. Answering every hang-up with a call would meet a helper
        // that turns the app away with a new hang-up, and again, without end.
        if (!self->systemProxyApplied_) return;
        self->setApplied(false);
        if (self->state_.live() && self->systemProxy_) self->setError(std::string(helperRestarted));
        // The helper restores by itself when it restarts; one that ended for good is started again here,
        // as nothing else would put the settings back.
        auto task = self->addWork();
        self->putBack([task](bool) { task->finish(); });
    });
}

void ProxyController::disableHelper(std::function<void(bool ok)> done) {
    ++helperCalls_;
    setup_.helper->disable(
        [weak = weak_from_this(), done = std::move(done)](std::optional<std::string> error) {
            if (const auto self = weak.lock(); self && error) self->setError(*error);
            done(!error);
        });
}

namespace {
// The helper is not there to answer at all (rather than failing or refusing).
bool helperGone(const std::string& error) {
    return error == helperNotAvailable || error == helperConnectionLost;
}
} // namespace

void ProxyController::putBack(std::function<void(bool ok)> done) {
    const auto weak = weak_from_this();
    ++helperCalls_;
    setup_.helper->disable([weak, done = std::move(done)](std::optional<std::string> error) {
        const auto self = weak.lock();
        if (!self) return;
        if (!error || !helperGone(*error)) {
            if (error)
                self->setError(*error);
            else
                self->setLeftSwitched(false);
            done(!error);
            return;
        }
        // A program that cannot run is not worth starting (nor waiting for): the user learns which and why.
        if (const auto missing = self->setup_.helper->missingProgram()) {
            self->setError(missingProgramText(MissingProgram::helper, *missing));
            self->setLeftSwitched(self->setup_.helper->settingsSetAside());
            done(false);
            return;
        }
        self->setup_.helper->startInstalled([weak, done] {
            const auto self = weak.lock();
            if (!self) return;
            self->refreshHelperApproval();
            self->disableHelper([weak, done](bool ok) {
                if (const auto s = weak.lock())
                    s->setLeftSwitched(!ok && s->setup_.helper->settingsSetAside());
                done(ok);
            });
        });
    });
}

bool ProxyController::leftSwitched() const {
    return proxyLeftSwitched_ || setup_.helper->settingsSetAside();
}

void ProxyController::setLeftSwitched(bool on) {
    observers_.set(proxyLeftSwitched_, on, "proxyLeftSwitched");
}

void ProxyController::restoreProxySettings(Done done) {
    setError(std::nullopt);
    // Installing writes the service anew and starts it, wherever the helper was lost.
    if (setup_.helper->approval() != HelperApproval::enabled)
        if (auto error = setup_.helper->registerHelper()) setError(std::move(error));
    refreshHelperApproval();
    auto task = addWork();
    if (done) task->whenDone(std::move(done));
    putBack([task](bool) { task->finish(); });
}

void ProxyController::refreshHelperApproval() {
    readApproval();
    retryRouting();
}

void ProxyController::readApproval() {
    const auto approval = setup_.helper->approval();
    observers_.set(helperRefusal_, approval == HelperApproval::refusing ? setup_.helper->refusal() : std::nullopt,
                   "helperApproval");
    observers_.set(helperApproval_, approval, "helperApproval");
}

void ProxyController::retryRouting() {
    const auto* capturing = state_.capturingState();
    if (!routingRefused_ || applying_ || helperApproval_ != HelperApproval::enabled || !capturing ||
        !systemProxy_ || systemProxyApplied_)
        return;
    auto task = addWork();
    applySystemProxy(capturing->port, [task] { task->finish(); });
}

void ProxyController::registerHelper() {
    setError(std::nullopt);
    if (auto error = setup_.helper->registerHelper()) setError(std::move(error));
    refreshHelperApproval();
}

void ProxyController::unregisterHelper() {
    setError(std::nullopt);
    // The helper puts the settings back as it stops; the hang-up that follows is no restart.
    if (systemProxyApplied_) setApplied(false);
    if (auto error = setup_.helper->unregisterHelper()) setError(std::move(error));
    refreshHelperApproval();
}

void ProxyController::applySystemProxy(std::int64_t port, Done done) {
    // Not approved: routing is skipped without a word; the setup sheet offers the registration. A helper
    // that turns the app away is asked again once it accepts it.
    if (const auto approval = setup_.helper->approval(); approval != HelperApproval::enabled) {
        setRoutingRefused(approval == HelperApproval::refusing);
        done();
        return;
    }
    const std::int64_t g = generation_;
    ++helperCalls_;
    applying_ = true;
    setup_.helper->enable(
        port, [weak = weak_from_this(), g, done = std::move(done)](std::optional<std::string> error) {
            const auto self = weak.lock();
            if (!self) return;
            self->applying_ = false;
            if (error) {
                // A helper that turned the app away is shown as refusing, with its reason, in its own place.
                self->readApproval();
                const bool refused = self->helperApproval_ == HelperApproval::refusing;
                self->setRoutingRefused(refused && self->state_.live() && self->generation_ == g);
                if (!refused) self->setError(std::move(error));
                done();
                return;
            }
            if (self->state_.live() && self->generation_ == g) {
                self->setApplied(true);
                done();
                return;
            }
            // The run ended while the helper worked: undo at once, so the settings never point at nothing.
            self->disableHelper([done](bool) { done(); });
        });
}

void ProxyController::setSystemProxy(bool on, Done done) {
    observers_.set(systemProxy_, on, "systemProxy");
    if (!on) setRoutingRefused(false);
    settle([weak = weak_from_this(), on, done = std::move(done)] {
        const auto self = weak.lock();
        if (!self) return;
        const auto* capturing = self->state_.capturingState();
        if (!capturing) { // the wish is kept; the next "ready" acts on it
            if (done) done();
            return;
        }
        auto task = self->addWork();
        if (done) task->whenDone(done);
        if (on) {
            if (self->systemProxyApplied_) {
                task->finish();
                return;
            }
            self->applySystemProxy(capturing->port, [task] { task->finish(); });
            return;
        }
        if (!self->systemProxyApplied_) {
            task->finish();
            return;
        }
        // Switched off only when the helper agrees; a refusal leaves the settings (and the belief) as they
        // are.
        self->disableHelper([weak, task](bool ok) {
            if (const auto s = weak.lock(); s && ok) s->setApplied(false);
            task->finish();
        });
    });
}

void ProxyController::refreshStatus(Done done) {
    refreshHelperApproval();
    const std::int64_t calls = helperCalls_;
    setup_.helper->status(
        [weak = weak_from_this(), calls, done = std::move(done)](std::optional<HelperStatus> answer) {
            const auto self = weak.lock();
            if (!self) return;
            if (!answer && !self->systemProxyApplied_ && self->helperCalls_ == calls &&
                self->setup_.helper->settingsSetAside()) {
                // Gone while it holds the user's settings set aside: started again, it puts them back.
                auto task = self->addWork();
                self->putBack([task](bool) { task->finish(); });
            }
            if (answer) {
                self->setLeftSwitched(false); // a helper that answers put back whatever it had set aside
                self->observers_.set(self->tampered_, answer->tampered, "tampered");
                // An answer that may predate an enable or disable made meanwhile proves nothing.
                if (!answer->applied && self->systemProxyApplied_ && self->helperCalls_ == calls) {
                    self->setApplied(false);
                    self->setError(std::string(helperRestored));
                }
                // An answer ends a refusal: routing that was turned away is asked for again.
                self->refreshHelperApproval();
            }
            self->readTrust();
            if (done) done();
        });
}

void ProxyController::launchCleanup(Done done) {
    // An installed helper that is not running (it ended, or nothing starts it where no user systemd
    // runs) is started first: it puts back whatever it left switched before it answers.
    setup_.helper->startInstalled([weak = weak_from_this(), done = std::move(done)]() mutable {
        const auto self = weak.lock();
        if (!self) return;
        self->refreshHelperApproval();
        self->setup_.helper->status([weak, done = std::move(done)](std::optional<HelperStatus> answer) {
            const auto self = weak.lock();
            if (!self) return;
            if (!answer || !answer->applied) {
                // No helper could be started to put back what it set aside.
                self->setLeftSwitched(!answer && self->setup_.helper->settingsSetAside());
                if (done) done();
                return;
            }
            self->disableHelper([done](bool) {
                if (done) done();
            });
        });
    });
}

} // namespace sweeply
