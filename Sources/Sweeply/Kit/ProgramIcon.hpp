#pragma once
// Program icons for list rows. Lists of many rows (processes, tabs, requests) draw icons from their
// item delegate with ProgramIcon::paint, so only the rows on screen resolve and load icons; the
// caches below make every later row of the same program cost a lookup.
#include <QHash>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Kit/ItemKind.hpp"

class QPainter;

namespace sweeply {

class AppIdentity;

// Process-wide answers about installed programs, main thread only. An "application path" here is
// the file of the program's desktop entry.
class ProgramIcons {
  public:
    struct Source {
        // The application a file belongs to: the desktop entry whose program or folder matches.
        std::function<std::optional<std::string>(const std::string& path)> appFor;
        // The application with that desktop-entry id (our stand-in for a bundle identifier).
        std::function<std::optional<std::string>(const std::string& id)> appWithID;
        // The icon of an application; never null.
        std::function<QIcon(const std::string& app)> load;
    };
    explicit ProgramIcons(Source);

    // The Linux layer over the desktop entries, built on first use.
    static ProgramIcons& shared();
    // Entries' icons through the icon theme or their absolute icon file, else a generic icon.
    static Source desktopSource(std::shared_ptr<const AppIdentity>);

    // Each answer, a missing application included, is computed once per path or id.
    std::optional<std::string> bundlePath(const std::optional<std::string>& path);
    std::optional<std::string> bundlePathForBundleID(const std::string& id);
    QIcon icon(const std::string& app);

  private:
    Source source_;
    std::unordered_map<std::string, std::optional<std::string>> byPath_;
    std::unordered_map<std::string, std::optional<std::string>> byBundleID_;
    std::unordered_map<std::string, QIcon> icons_;
};

// A row's square icon: the program's own icon when the path belongs to an installed application,
// else the kind's symbol on a tile. Decorative: hidden from accessibility.
class ProgramIcon : public QWidget {
  public:
    struct Look {
        std::optional<std::string> path;
        ItemKind kind = ItemKind::idleApp;
        double size = 28;
        bool badge = false;
        std::optional<std::string> symbol; // replaces the kind's symbol on the tile and the badge
    };
    explicit ProgramIcon(Look, QWidget* parent = nullptr);
    void setLook(Look);
    QSize sizeHint() const override;

    static void paint(QPainter&, const QPointF& topLeft, const Look&, ProgramIcons& = ProgramIcons::shared());

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    Look look_;
};

} // namespace sweeply
