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

  private:
    void check();

    TrayItem& tray_;
    std::function<bool()> available_;
    QTimer* timer_;
    bool shown_ = false;
};

} // namespace sweeply
