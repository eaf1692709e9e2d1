#pragma once
#include <functional>
#include <memory>
#include <vector>

namespace sweeply {

// A piece of main-thread work whose end later steps can wait for: the capture controller's `work`.
// Main thread only; continuations run inside finish(), in the order they were given.
class WorkTask {
  public:
    static std::shared_ptr<WorkTask> make() { return std::make_shared<WorkTask>(); }

    bool finished() const { return finished_; }
    // Marks the work done (once) and runs what waits for it.
    void finish();
    // Runs `next` now when the work is done, else when it finishes.
    void whenDone(std::function<void()> next);

  private:
    bool finished_ = false;
    std::vector<std::function<void()>> waiting_;
};

using WorkList = std::vector<std::shared_ptr<WorkTask>>;

// Waits for each task of the list in list order, then runs `done`.
void awaitEach(WorkList tasks, std::function<void()> done);

} // namespace sweeply
