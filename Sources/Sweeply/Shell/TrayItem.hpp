#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QImage>
#include <QRect>

#include "Shell/Glyph.hpp"

class QSystemTrayIcon;
class QMenu;

namespace sweeply {

// The tray icon of a state, with the dot of an unread alert when `unread`, 18·scale pixels square. The
// glyph is drawn in `ink` (the palette's text colour when absent) inside a rim of the opposite lightness,
// so it reads on dark and light panels alike.
QImage trayIconImage(GlyphState, bool unread, int scale, std::optional<QColor> ink = std::nullopt);

// The tray item standing for the menu-bar item: its icon and tooltip follow the glyph state, its
// menu offers "Open Dashboard" and "Quit". A click opens the dashboard until a click action is set.
// The icon itself is made on first show: Qt picks the kind of tray (StatusNotifierItem or XEmbed) once,
// when the first icon is made, so it waits until a tray host is there.
class TrayItem : public QObject {
  public:
    TrayItem(std::function<void()> openDashboard, std::function<void()> quit);
    ~TrayItem() override;
    void show();
    // Makes the shown icon anew, so that a tray host that appeared since (a new StatusNotifierWatcher)
    // gets it.
    void renew();
    void setState(GlyphState);
    GlyphState state() const { return state_; }
    // An alert waits unread in the dashboard: a dot on the icon and a word in the tooltip.
    void setUnread(bool);
    bool unread() const { return unread_; }
    // What a left click does, given where the tray put the icon (absent when it does not say).
    void setClick(std::function<void(std::optional<QRect>)>);
    // The icon, made when first asked for.
    QSystemTrayIcon* icon();

  private:
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    bool shown_ = false;
    void paint();

    GlyphState state_ = GlyphState::watching;
    bool unread_ = false;
    std::function<void()> openDashboard_;
    std::function<void(std::optional<QRect>)> click_;
};

} // namespace sweeply
