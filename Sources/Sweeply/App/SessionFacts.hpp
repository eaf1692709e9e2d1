#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QString>

#include "DesktopEntries.hpp"
#include "Kit/BusSignal.hpp"
#include "Model/SessionProcesses.hpp"
#include "ProcessTable.hpp"
#include "WindowServer.hpp"

namespace sweeply {

// The owners of the session bus's well-known names, kept between samples: the bus is listed once, and
// after that only a name that is new or changed owner (as NameOwnerChanged tells) is asked about again.
// A full desktop owns tens of names; asking about each at every sample would be tens of blocking round
// trips. Owner changes arrive on the main thread, reads come from the sampling queue.
class SessionBusNames {
  public:
    // The bus calls it makes, each a blocking round trip.
    struct Queries {
        // Every name on the bus; absent when the bus did not answer.
        std::function<std::optional<std::vector<std::string>>()> names;
        // The process that owns a name; absent when it has no owner or the bus would not say.
        std::function<std::optional<std::int32_t>(const std::string&)> pid;
    };

    explicit SessionBusNames(Queries);
    ~SessionBusNames();
    SessionBusNames(const SessionBusNames&) = delete;
    SessionBusNames& operator=(const SessionBusNames&) = delete;
    // On the user's session bus; nothing when there is none. Owner changes come on the app's connection,
    // the queries go out on a connection of their own (opened by the first query), so a sample's round
    // trips never queue with the app's other calls and signals.
    static std::unique_ptr<SessionBusNames> session();
    // The queries on `bus`, and a SessionBusNames that follows its NameOwnerChanged.
    static Queries queries(QDBusConnection bus);
    static std::unique_ptr<SessionBusNames> watching(QDBusConnection bus, Queries);

    // What NameOwnerChanged tells: `name` now belongs to `newOwner` (empty: to no one).
    void ownerChanged(const std::string& name, const std::string& newOwner);
    // The bus names and the bus daemon, read into `facts`.
    void read(SessionProcesses::Facts& facts);

  private:
    Queries queries_;
    bool listed_ = false;
    std::uint64_t changes_ = 0;
    std::map<std::string, std::uint64_t> unread_; // name → the change that made it unread
    std::map<std::string, std::int32_t> owners_;
    std::optional<std::int32_t> daemon_;
    // Owner changes arrive on the main thread, reads come from the sampling queue; the bus calls are made
    // without it, so a change never waits for them.
    std::mutex lock_;
    std::unique_ptr<BusSignal> signal_; // NameOwnerChanged, while this object lives
    QString connection_;                // the queries' own connection, closed with this object
};

// What the display (owners of the desktop's selections) and the session bus (owners of well-known names,
// the bus daemon) tell about the session's processes. `bus` may be null (no session bus). Blocks on the bus: called on the sampling queue.
SessionProcesses::Facts readSessionFacts(WindowServer&, SessionBusNames* bus);

// The processes of `user` among `procs` that run the command line of an autostart entry the desktop starts
// itself; only the command lines of programs such an entry names are read.
std::set<std::int32_t> autostartedProcesses(const std::vector<Proc>& procs, const ProcessTable& table,
                                            const DesktopAutostart& autostart, std::uint32_t user);

} // namespace sweeply
