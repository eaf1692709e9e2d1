#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStyle>

#include "DesktopEntries.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/ThemeIcons.hpp"
#include "linux/OutsideFile.hpp"

namespace sweeply {

ProgramIcons::ProgramIcons(Source s) : source_(std::move(s)) {}

ProgramIcons& ProgramIcons::shared() {
    static ProgramIcons icons(desktopSource(
        std::make_shared<const AppIdentity>(AppIdentity::load(QDir::homePath().toStdString()))));
    return icons;
}

ProgramIcons::Source ProgramIcons::desktopSource(std::shared_ptr<const AppIdentity> ids) {
    Source s;
    s.appFor = [ids](const std::string& path) -> std::optional<std::string> {
        const auto* e = ids->entryForPath(path);
        return e ? e->file : std::nullopt;
    };
    s.appWithID = [ids](const std::string& id) -> std::optional<std::string> {
        const auto* e = ids->entryWithID(id);
        return e ? e->file : std::nullopt;
    };
    s.load = [ids](const std::string& app) {
        QIcon icon;
        if (const auto* e = ids->entryForPath(app); e && e->icon) {
            const auto name = QString::fromStdString(*e->icon);
            if (QDir::isAbsolutePath(name)) {
                // Read here through the checked opening, never by the picture loader: the file may be a
                // pipe, a device or huge.
                QPixmap picture;
                if (const auto bytes = outside::read(*e->icon, outside::iconLimit);
                    bytes && picture.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                                  uint(bytes->size()))) // within iconLimit
                    icon = QIcon(picture);
            } else {
                icon = ThemeIcons::shared().icon(name);
            }
        }
        if (icon.isNull()) icon = ThemeIcons::shared().icon(QStringLiteral("application-x-executable"));
        if (icon.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()))
            icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        return icon;
    };
    return s;
}

std::optional<std::string> ProgramIcons::bundlePath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    if (auto it = byPath_.find(*path); it != byPath_.end()) return it->second;
    auto app = source_.appFor ? source_.appFor(*path) : std::nullopt;
    byPath_.emplace(*path, app);
    return app;
}

std::optional<std::string> ProgramIcons::bundlePathForBundleID(const std::string& id) {
    if (auto it = byBundleID_.find(id); it != byBundleID_.end()) return it->second;
    auto app = source_.appWithID ? source_.appWithID(id) : std::nullopt;
    byBundleID_.emplace(id, app);
    return app;
}

QIcon ProgramIcons::icon(const std::string& app) {
    if (auto it = icons_.find(app); it != icons_.end()) return it->second;
    QIcon i = source_.load ? source_.load(app) : QIcon();
    icons_.emplace(app, i);
    return i;
}

} // namespace sweeply
