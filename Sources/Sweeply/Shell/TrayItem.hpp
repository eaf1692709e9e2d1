#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The tray item standing for the menu-bar item: its icon follows the glyph state, its tooltip says
// what needs the user, its menu offers "Open Dashboard" and "Quit". A click opens the dashboard until a click
// action is set. The icon itself is made on first show: Qt picks the kind of tray (StatusNotifierItem or
// XEmbed) once, when the first icon is made, so it waits until a tray host is there.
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
    // What needs the user, one line each (see `needsYou`), said in the tooltip.
    void setNeeds(std::vector<std::string>);
    // An alert waits unread in the dashboard: a dot on the icon and its text in the tooltip.
    void setUnread(std::optional<std::string> alert);
    bool unread() const { return unread_.has_value(); }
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
    std::vector<std::string> needs_;
    std::optional<std::string> unread_;
    std::function<void()> openDashboard_;
    std::function<void(std::optional<QRect>)> click_;
};

} // namespace sweeply
