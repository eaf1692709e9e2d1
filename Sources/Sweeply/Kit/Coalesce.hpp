#pragma once
// One engine tick changes several fields, and a click may change state a bar action still runs from:
// a view asks for its redraw here, and it runs once, on the next pass of the event loop, however often
// it was asked for meanwhile. Held by the view as a member; a call still waiting when the view (or this)
// is gone is dropped.
#include <functional>
#include <memory>

class QObject;

namespace sweeply {

class Coalesce {
  public:
    // `run` is called in `owner`'s thread and never once `owner` has been destroyed.
    Coalesce(QObject* owner, std::function<void()> run);
    Coalesce(const Coalesce&) = delete;
    Coalesce& operator=(const Coalesce&) = delete;

    // One call on the next pass; asking again before it has run adds nothing.
    void schedule();
    // A direct redraw has done the work: the waiting call is dropped.
    void cancel();
    bool pending() const;

  private:
    struct State {
        std::function<void()> run;
        bool pending = false;
    };
    QObject* owner_;
    std::shared_ptr<State> state_;
};

} // namespace sweeply
