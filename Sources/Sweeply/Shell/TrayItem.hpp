#pragma once
#include <QObject>
#include <functional>
#include <memory>

#include "Shell/Glyph.hpp"

class QSystemTrayIcon;
class QMenu;

namespace sweeply {

// The tray item standing for the menu-bar item: its icon and tooltip follow the glyph state, its
// menu offers "Open Dashboard" and "Quit".
class TrayItem : public QObject {
  public:
    TrayItem(std::function<void()> openDashboard, std::function<void()> quit);
    ~TrayItem() override;
    void show();
    void setState(GlyphState);
    GlyphState state() const { return state_; }

  private:
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_;
    GlyphState state_ = GlyphState::watching;
};

} // namespace sweeply
