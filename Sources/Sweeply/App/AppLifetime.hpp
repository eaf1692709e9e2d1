#pragma once
#include <QObject>
#include <functional>

class QSocketNotifier;
class QString;

namespace sweeply {

// Ends the event loop on SIGTERM, SIGINT and SIGHUP (a logout, Ctrl-C, a closed terminal), so that the
// ordinary quit path and its save run. The handler only writes to a pipe the event loop reads. One at a
// time; the previous handlers come back when it goes.
class QuitSignals : public QObject {
  public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    // The signal that asked to quit, 0 until one did.
    int received() const { return received_; }
    // Also run at each such signal: quitting ends only the application's own loop, not one run before it.
    void setOnQuit(std::function<void()> then) { onQuit_ = std::move(then); }

  private:
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
    std::function<void()> onQuit_;
};

// Runs `save` once, however the process ends: when the application is about to quit and, should Qt end
// the process itself (it exits when the display connection breaks), from the exit handlers.
void saveOnEveryExit(std::function<void()> save);

// Qt ends the process with exit() when the connection to the display breaks, while worker threads still
// use what exit() destroys. From Qt's own report of the break, `finish` runs once on the main thread and
// the process then ends at once with status 0.
void endWhenDisplayLost(std::function<void()> finish);
// Whether a Qt message reports that the display connection broke.
bool displayLostMessage(const QString& message);

} // namespace sweeply
