#include "App/SettingsFile.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace sweeply {

namespace {
const QString name = QStringLiteral("Sweeply");
}

std::optional<QString> moveOldSettings(const QString& configDir) {
    const QString oldDir = configDir + QStringLiteral("/Unknown Organization");
    const QString oldFile = oldDir + QStringLiteral("/") + name + QStringLiteral(".conf");
    const QString newDir = configDir + QStringLiteral("/") + name;
    const QString newFile = newDir + QStringLiteral("/") + name + QStringLiteral(".conf");
    if (!QFile::exists(oldFile) || QFile::exists(newFile)) return std::nullopt;
    if (!QDir().mkpath(newDir) || !QFile::rename(oldFile, newFile))
        return QStringLiteral("could not move ") + oldFile + QStringLiteral(" to ") + newFile;
    QDir().rmdir(oldDir); // only when nothing else is in it
    return std::nullopt;
}

void useSettingsFile() {
    const auto config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        if (const auto problem = moveOldSettings(config)) qWarning("Sweeply: %s", qUtf8Printable(*problem));
    QCoreApplication::setOrganizationName(name);
}

} // namespace sweeply
