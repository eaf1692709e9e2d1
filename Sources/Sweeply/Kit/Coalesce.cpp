#include "Kit/Coalesce.hpp"

#include <QTimer>

namespace sweeply {

Coalesce::Coalesce(QObject* owner, std::function<void()> run)
    : owner_(owner), state_(std::make_shared<State>(State{.run = std::move(run)})) {}

void Coalesce::schedule() {
    if (state_->pending) return;
    state_->pending = true;
    // The owner as context drops the call with the owner; the weak state drops it with this object.
    QTimer::singleShot(0, owner_, [weak = std::weak_ptr<State>(state_)] {
        const auto state = weak.lock();
        if (!state || !state->pending) return;
        state->pending = false;
        state->run();
    });
}

void Coalesce::cancel() { state_->pending = false; }

bool Coalesce::pending() const { return state_->pending; }

} // namespace sweeply
