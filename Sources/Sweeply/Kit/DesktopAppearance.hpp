#pragma once
// The desktop's appearance preferences: dark or light, animations, overlay scroll bars. Read from the
// XDG desktop portal's Settings and followed through its change signal; where no portal answers, from
// GNOME's own settings through the gsettings tool, followed through dconf's change signal.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "Kit/Theme.hpp"

class QTimer;

namespace sweeply {

struct DesktopLook {
    std::optional<Scheme> appearance;     // org.freedesktop.appearance color-scheme
    std::optional<Scheme> gnome;          // org.gnome.desktop.interface color-scheme
    std::optional<bool> animations;       // org.gnome.desktop.interface enable-animations
    std::optional<bool> overlayScrolling; // org.gnome.desktop.interface overlay-scrolling

    // The desktop-wide preference first, GNOME's own key second; absent: no preference stated.
    std::optional<Scheme> scheme() const { return appearance ? appearance : gnome; }
    // Takes one setting as the portal gives it (a number, text or flag, wrapped or not); false when it
    // is not one of these four.
    bool take(const QString& group, const QString& key, const QVariant& value);
    // Takes one value as `gsettings get` prints it ("'prefer-dark'", "true").
    bool takePrinted(const QString& key, const QString& printed);

    bool operator==(const DesktopLook&) const = default;
};

class DesktopAppearance : public QObject {
  public:
    using Changed = std::function<void(const DesktopLook&)>;
    // `gsettings` is the tool's full path; empty: no GNOME fallback.
    DesktopAppearance(QDBusConnection bus, QString gsettings, Changed changed, QObject* parent = nullptr);

    // Reads every preference now and again after each change.
    void start();
    const DesktopLook& look() const { return look_; }
    // Whether the last reading came from the portal.
    bool fromPortal() const { return portal_; }

  private:
    void readPortal();
    void readOne(const QString& group, const QString& key, bool oldMethod, std::shared_ptr<DesktopLook> next,
                 std::shared_ptr<int> left, std::shared_ptr<bool> answered);
    void portalDone(const DesktopLook& next, bool answered);
    void readGnome();
    void publish(const DesktopLook&);

    QDBusConnection bus_;
    QString gsettings_;
    Changed changed_;
    DesktopLook look_;
    bool portal_ = false;
    bool published_ = false;
    bool oldPortal_ = false; // the portal predates ReadOne
    std::uint64_t reading_ = 0;
    QTimer* pulse_;
};

} // namespace sweeply
