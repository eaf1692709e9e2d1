#include "Kit/ActionRunner.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace sweeply {

namespace {
void timerSleep(double seconds, std::function<void()> then) {
    // QTimer counts on the monotonic clock; the application object keeps the callback on the main thread.
    QTimer::singleShot(int(std::lround(seconds * 1000)), QCoreApplication::instance(), std::move(then));
}
} // namespace

std::shared_ptr<ActionRunner> ActionRunner::create(ActionPhase start, Sleep sleep) {
    return std::shared_ptr<ActionRunner>(new ActionRunner(start, std::move(sleep)));
}

ActionRunner::ActionRunner(ActionPhase start, Sleep sleep)
    : phase_(start), sleep_(sleep ? std::move(sleep) : Sleep(timerSleep)) {}

bool ActionRunner::run(Work work, Deliver deliver) {
    if (phase_ == ActionPhase::running) return false;
    setPhase(ActionPhase::running);
    const auto g = ++generation_;
    // The runner lives until its task ends, even when its button has gone.
    auto self = shared_from_this();
    auto once = std::make_shared<bool>(false);
    work([self, g, once, deliver = std::move(deliver)](ActionOutcome outcome) {
        if (*once) return;
        *once = true;
        self->finished(g, outcome, deliver);
    });
    return true;
}

void ActionRunner::finished(std::int64_t g, const ActionOutcome& outcome, const Deliver& deliver) {
    setPhase(outcome.failed ? ActionPhase::failed : ActionPhase::done);
    if (deliver) deliver(outcome);
    auto settle = [self = shared_from_this(), g] {
        if (self->generation_ == g && self->phase_ != ActionPhase::idle) self->setPhase(ActionPhase::idle);
    };
    if (phase_ == ActionPhase::done)
        sleep_(1.5, std::move(settle));
    else if (phase_ == ActionPhase::failed)
        sleep_(2.5, std::move(settle));
    else
        settle();
}

void ActionRunner::showInline(std::string text, bool failed) {
    const auto g = ++inlineGeneration_;
    observers_.set(inline_, std::optional<InlineMessage>(InlineMessage{std::move(text), failed}), "inline");
    sleep_(failed ? 8 : 4, [self = shared_from_this(), g] {
        if (self->inlineGeneration_ == g && self->inline_)
            self->observers_.set(self->inline_, std::optional<InlineMessage>(), "inline");
    });
}

} // namespace sweeply
