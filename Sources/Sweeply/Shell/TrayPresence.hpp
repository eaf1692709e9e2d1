#pragma once
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace sweeply {

class TrayItem;
class XembedTrayWatch;

// Keeps a way back to Sweeply. While no tray host exists the dashboard is the only one, so closing it
// quits the app; the tray host is looked for again every few seconds (once a minute while the bus and
// the display report new hosts), and once one appears the tray item is shown and closing the dashboard
// only hides it.
class TrayPresence : public QObject {
  public:
    TrayPresence(TrayItem& tray, std::function<bool()> available, int intervalMs = 5000,
                 QObject* parent = nullptr);
    ~TrayPresence() override;
    bool shown() const { return shown_; }
    // A tray host appeared or changed: shows the tray item at once, or hands the shown icon to the new host.
    void hostChanged();
    // Calls hostChanged whenever the session bus's StatusNotifierWatcher gains an owner, and looks again
    // when a host registers with it.
    void followWatcher();
    // Looks again when an X11 tray announces itself on the app's display (watched from the first regular
    // look on). With both followed, the regular look is only a safety net and comes once a minute.
    void followDisplay();

    // A tray host to show the item in: a StatusNotifierWatcher with a registered host on the session bus,
    // or an X11 tray.
    static bool hostPresent();

    static constexpr int followedIntervalMs = 60'000;

  private:
    void check();
    void followed();
    void watchDisplay();
    void unwatchDisplay();

    TrayItem& tray_;
    std::function<bool()> available_;
    QTimer* timer_;
    int intervalMs_;
    bool shown_ = false;
    bool busFollowed_ = false;
    bool displayWanted_ = false;
    bool displayFollowed_ = false;
    std::unique_ptr<XembedTrayWatch> display_;
    QSocketNotifier* displayNews_ = nullptr;
};

} // namespace sweeply
