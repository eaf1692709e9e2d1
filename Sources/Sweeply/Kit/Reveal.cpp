#include "Kit/Reveal.hpp"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>
#include <filesystem>

namespace sweeply::Reveal {

namespace {
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");
} // namespace

std::optional<std::string> containingFolder(const std::string& path) {
    const std::filesystem::path p(path);
    if (!p.is_absolute()) return std::nullopt;
    auto parent = p.lexically_normal().parent_path();
    // "/a/b/" normalises to "/a/b/" whose parent is "/a/b": step over the empty last element.
    if (!p.lexically_normal().has_filename()) parent = parent.parent_path();
    if (parent.empty() || !isFolder(parent.string())) return std::nullopt;
    return parent.string();
}

Openers desktop() {
    Openers o;
    o.showItem = [](const std::string& uri) {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        auto* names = bus.interface();
        const bool there = names && (names->isServiceRegistered(fileManager).value() ||
                                     names->activatableServiceNames().value().contains(fileManager));
        if (!there) return false;
        auto call = QDBusMessage::createMethodCall(fileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                                                   fileManager, QStringLiteral("ShowItems"));
        call << QStringList{QString::fromStdString(uri)} << QString();
        return bus.send(call);
    };
    o.openFolder = [](const std::string& folder) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };
    return o;
}

bool show(const std::string& path, const Openers& openers) {
    const auto folder = containingFolder(path);
    if (!folder) return false;
    const auto uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
    if (openers.showItem && openers.showItem(uri)) return true;
    // Checked again right before opening: only ever a folder reaches the URL handler.
    return isFolder(*folder) && openers.openFolder && openers.openFolder(*folder);
}

} // namespace sweeply::Reveal
