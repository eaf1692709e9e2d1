#include "App/SessionFacts.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QString>
#include <QStringList>

#include "linux/ProcFs.hpp"

namespace sweeply {

namespace {
constexpr const char* busService = "org.freedesktop.DBus";

bool wellKnown(const std::string& name) {
    return !name.empty() && name[0] != ':' && name != busService;
}

// The queries' own connection, opened by the first query (on the sampling queue, not before the first
// window); the app's connection when the bus allows no second.
class OwnConnection {
  public:
    OwnConnection(QString name, QDBusConnection app) : name_(std::move(name)), app_(std::move(app)) {}
    QDBusConnection get() {
        std::call_once(once_, [this] {
            auto own = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
            if (own.isConnected() && own.interface()) {
                bus_.emplace(std::move(own));
            } else {
                QDBusConnection::disconnectFromBus(name_);
                bus_.emplace(app_);
            }
        });
        return *bus_;
    }

  private:
    QString name_;
    QDBusConnection app_;
    std::once_flag once_;
    std::optional<QDBusConnection> bus_;
};

SessionBusNames::Queries queriesOn(std::function<QDBusConnection()> bus) {
    SessionBusNames::Queries q;
    q.names = [bus]() -> std::optional<std::vector<std::string>> {
        auto* daemon = bus().interface();
        if (!daemon) return std::nullopt;
        const auto reply = daemon->registeredServiceNames();
        if (!reply.isValid()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& name : reply.value()) out.push_back(name.toStdString());
        return out;
    };
    q.pid = [bus](const std::string& name) -> std::optional<std::int32_t> {
        auto* daemon = bus().interface();
        if (!daemon) return std::nullopt;
        const auto pid = daemon->servicePid(QString::fromStdString(name));
        if (!pid.isValid() || pid.value() == 0) return std::nullopt;
        return std::int32_t(pid.value());
    };
    return q;
}
} // namespace

SessionBusNames::SessionBusNames(Queries queries) : queries_(std::move(queries)) {}

SessionBusNames::~SessionBusNames() {
    if (connection_.isEmpty()) return;
    queries_ = {}; // they hold the connection
    QDBusConnection::disconnectFromBus(connection_);
}

std::unique_ptr<SessionBusNames> SessionBusNames::session() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return nullptr;
    static std::atomic<int> count{0};
    const auto name = QStringLiteral("sweeply-session-names-%1").arg(++count);
    auto own = std::make_shared<OwnConnection>(name, bus);
    auto names = watching(bus, queriesOn([own] { return own->get(); }));
    names->connection_ = name;
    return names;
}

SessionBusNames::Queries SessionBusNames::queries(QDBusConnection bus) {
    return queriesOn([bus] { return bus; });
}

std::unique_ptr<SessionBusNames> SessionBusNames::watching(QDBusConnection bus, Queries queries) {
    auto names = std::make_unique<SessionBusNames>(std::move(queries));
    // Subscribed before the first listing, so that no change falls between the two.
    const QString daemon = QString::fromLatin1(busService);
    names->signal_ = std::make_unique<BusSignal>(
        bus, daemon, QStringLiteral("/org/freedesktop/DBus"), daemon, QStringLiteral("NameOwnerChanged"),
        [raw = names.get()](const QDBusMessage& m) {
            const auto args = m.arguments();
            if (args.size() != 3) return;
            raw->ownerChanged(args[0].toString().toStdString(), args[2].toString().toStdString());
        });
    return names;
}

void SessionBusNames::ownerChanged(const std::string& name, const std::string& newOwner) {
    if (!wellKnown(name)) return;
    std::lock_guard hold(lock_);
    ++changes_;
    if (newOwner.empty()) {
        owners_.erase(name);
        unread_.erase(name);
    } else {
        unread_[name] = changes_;
    }
}

void SessionBusNames::read(SessionProcesses::Facts& facts) {
    bool list = false;
    {
        std::lock_guard hold(lock_);
        list = !listed_;
    }
    if (list) {
        const auto names = queries_.names();
        if (!names) return;
        const auto daemon = queries_.pid(busService);
        std::lock_guard hold(lock_);
        listed_ = true;
        daemon_ = daemon;
        for (const auto& name : *names)
            if (wellKnown(name)) unread_.try_emplace(name, changes_);
    }
    std::map<std::string, std::uint64_t> todo;
    {
        std::lock_guard hold(lock_);
        todo = unread_;
    }
    std::map<std::string, std::optional<std::int32_t>> read;
    for (const auto& [name, change] : todo) read[name] = queries_.pid(name);
    std::lock_guard hold(lock_);
    // A name that changed owner or went while it was asked about keeps its newer state: asked again next time,
    // or gone.
    for (const auto& [name, change] : todo) {
        const auto it = unread_.find(name);
        if (it == unread_.end() || it->second != change) continue;
        unread_.erase(it);
        if (const auto pid = read[name])
            owners_[name] = *pid;
        else
            owners_.erase(name);
    }
    facts.busDaemon = daemon_;
    facts.busNames = owners_;
}

SessionProcesses::Facts readSessionFacts(WindowServer& server, SessionBusNames* bus) {
    SessionProcesses::Facts f;
    const auto selections = server.desktopSelections();
    f.selectionOwners.insert(selections.owners.begin(), selections.owners.end());
    f.windowManager = selections.windowManager;
    f.panels.insert(selections.panels.begin(), selections.panels.end());
    if (bus) bus->read(f);
    return f;
}

std::set<std::int32_t> autostartedProcesses(const std::vector<Proc>& procs, const ProcessTable& table,
                                            const DesktopAutostart& autostart, std::uint32_t user) {
    std::set<std::int32_t> out;
    for (const auto& p : procs) {
        if (p.uid != user) continue;
        const auto path = procfs::executablePath(p.path);
        if (autostart.mayRun(path, p.name) && autostart.runs(path, table.arguments(p.pid))) out.insert(p.pid);
    }
    return out;
}

} // namespace sweeply
