#pragma once
// A connection of its own to a D-Bus bus, with a GLib loop on a thread of its own: the signals it follows
// and the objects it exports are served there, whatever loop (if any) the caller runs.
#include <functional>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace sweeply {

class BusThread {
  public:
    using Hook = std::function<void(GDBusConnection*)>;

    // Connects to `address` (the session bus when empty) on the new thread and runs `setUp` there, with the
    // thread's context as the default one, before returning. Without a bus neither hook runs nor the loop.
    // `tearDown` runs on the thread once the loop has ended, before the connection is flushed and dropped.
    BusThread(const std::string& address, const Hook& setUp, Hook tearDown = {});
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    // Null when the bus could not be reached.
    GDBusConnection* bus() const { return bus_; }
    // The loop's context, to run work on its thread.
    GMainContext* context() const { return context_; }

  private:
    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* bus_ = nullptr;
    Hook tearDown_;
    std::thread thread_;
};

// Polls `done` for about half a second: what a request asks of the desktop shows a moment after it answered.
bool waitUntil(const std::function<bool()>& done);

} // namespace sweeply
