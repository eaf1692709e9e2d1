#include "Capture/WorkTask.hpp"

#include <utility>

namespace sweeply {

void WorkTask::finish() {
    if (finished_) return;
    finished_ = true;
    auto waiting = std::exchange(waiting_, {});
    for (auto& next : waiting) next();
}

void WorkTask::whenDone(std::function<void()> next) {
    if (finished_)
        next();
    else
        waiting_.push_back(std::move(next));
}

namespace {
void awaitFrom(std::shared_ptr<const WorkList> tasks, std::size_t at, std::function<void()> done) {
    // Tasks already done are passed in a loop, so a long list of them never deepens the stack.
    while (at < tasks->size() && (*tasks)[at]->finished()) ++at;
    if (at == tasks->size()) {
        done();
        return;
    }
    (*tasks)[at]->whenDone(
        [tasks, at, done = std::move(done)]() mutable { awaitFrom(tasks, at + 1, std::move(done)); });
}
} // namespace

void awaitEach(WorkList tasks, std::function<void()> done) {
    awaitFrom(std::make_shared<const WorkList>(std::move(tasks)), 0, std::move(done));
}

} // namespace sweeply
