#pragma once
// A connection of its own to a D-Bus bus, with a GLib loop on a thread of its own: the signals it follows
// and the objects it exports are served there, whatever loop (if any) the caller runs.
#include <functional>
#include <optional>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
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

// The unique name of the connection that owns `name` now; absent when none does or the bus does not answer.
std::optional<std::string> nameOwner(GDBusConnection* bus, const char* name);

// A signal taken only from the connection that owns a well-known name: the subscription names the owner's
// unique name, so the bus and GLib both pass over the same signal sent by anyone else, and it moves with
// the name when that changes hands. Nothing is taken while nobody owns the name. Made, used and ended on
// the bus's thread.
class OwnerSignal {
  public:
    using Callback = void (*)(GDBusConnection*, const char* sender, const char* path, const char* interface,
                              const char* member, GVariant* args, void* data);
    // `member` null: every signal of the interface.
    OwnerSignal(GDBusConnection* bus, std::string name, const char* interface, const char* member,
                const char* path, Callback callback, void* data);
    ~OwnerSignal();
    OwnerSignal(const OwnerSignal&) = delete;
    OwnerSignal& operator=(const OwnerSignal&) = delete;

  private:
    void follow(const std::string& owner);

    GDBusConnection* bus_;
    std::string name_, interface_, member_, path_, owner_;
    bool anyMember_;
    Callback callback_;
    void* data_;
    unsigned ownerWatch_ = 0, subscription_ = 0;
};

// Polls `done` for about half a second: what a request asks of the desktop shows a moment after it answered.
bool waitUntil(const std::function<bool()>& done);

} // namespace sweeply
