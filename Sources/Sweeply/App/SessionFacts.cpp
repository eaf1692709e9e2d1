#include "App/SessionFacts.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>
#include <QStringList>

namespace sweeply {

SessionProcesses::Facts readSessionFacts(WindowServer& server) {
    SessionProcesses::Facts f;
    const auto selections = server.desktopSelections();
    f.selectionOwners.insert(selections.owners.begin(), selections.owners.end());
    f.windowManager = selections.windowManager;
    const auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return f;
    auto* daemon = bus.interface();
    if (const auto pid = daemon->servicePid(QStringLiteral("org.freedesktop.DBus")); pid.isValid() && pid.value() > 0)
        f.busDaemon = std::int32_t(pid.value());
    const auto names = daemon->registeredServiceNames();
    if (!names.isValid()) return f;
    for (const auto& name : names.value()) {
        if (name.startsWith(u':') || name == QStringLiteral("org.freedesktop.DBus")) continue;
        if (const auto pid = daemon->servicePid(name); pid.isValid() && pid.value() > 0)
            f.busNames.emplace(name.toStdString(), std::int32_t(pid.value()));
    }
    return f;
}

} // namespace sweeply
