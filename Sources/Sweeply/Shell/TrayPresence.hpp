#pragma once
#include <QObject>
#include <functional>

class QTimer;

namespace sweeply {

class TrayItem;

// Keeps a way back to Sweeply. While no tray host exists the dashboard is the only one, so closing it
// quits the app; the tray host is looked for again every few seconds, and once one appears the tray item
// is shown and closing the dashboard only hides it.
class TrayPresence : public QObject {
  public:
    TrayPresence(TrayItem& tray, std::function<bool()> available, int intervalMs = 5000,
                 QObject* parent = nullptr);
    bool shown() const { return shown_; }
    // A tray host appeared or changed: shows the tray item at once, or hands the shown icon to the new host.
    void hostChanged();
    // Calls hostChanged whenever the session bus's StatusNotifierWatcher gains an owner, and looks again
    // when a host registers with it.
    void followWatcher();

    // A tray host to show the item in: a StatusNotifierWatcher with a registered host on the session bus,
    // or an X11 tray.
    static bool hostPresent();

  private:
    void check();

    TrayItem& tray_;
    std::function<bool()> available_;
    QTimer* timer_;
    bool shown_ = false;
};

} // namespace sweeply
