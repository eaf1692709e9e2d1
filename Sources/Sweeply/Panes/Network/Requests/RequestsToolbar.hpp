#pragma once
// The row of controls at the top of the Requests tab: sidebar toggle, capture status (start, restart,
// the capture pill with its stop button), the tamper warning, the filter, the SSL Proxying button with
// its popover, Setup…, Clear and Export HAR…. Beside it the two actions other views call too:
// exporting flows as a HAR file and turning decryption on for one host.
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Observers.hpp"
#include "Capture/FlowStore.hpp"
#include "Panes/Network/Requests/RequestsToolbarModel.hpp"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace sweeply {

class ActionRunner;
class Engine;
class ProxyController;
class SearchField;
class SymbolButton;
class Toaster;

struct HarExportHooks {
    // Where to save; absent when the user cancels.
    std::function<std::optional<std::string>(QWidget* parent)> choose;
    // Runs the closing of the file (its sync and rename) off the main thread.
    std::function<void(std::function<void()>)> background;
    // Runs the next slice of the writing from the main loop, after what waits there; a zero timer when
    // absent.
    std::function<void(std::function<void()>)> later;
    std::string version;
    // Runs the given work when the application is about to quit; returns what stops that. Absent: never.
    std::function<std::function<void()>(std::function<void()>)> atQuit;
    // How long an export may go on writing as the application quits before it gives up, saving nothing.
    std::chrono::milliseconds quitTime{10000};
    // A save dialog proposing "Sweeply.har", the thread pool, a zero timer, the application's version, and
    // the application's quit.
    static HarExportHooks live();
};

// Asks for a file and saves the store's flows there as HAR, reporting on `toaster`: nothing when
// cancelled, a working toast while it writes (with the share done once it takes a while), then the
// result. Nothing is read before the file is chosen. The flows are those the log holds then, each read
// in place as its turn comes, a slice at a time from the main loop that owns the store: no body is
// copied, and the interface goes on meanwhile. A flow gone by its turn is left out. Quitting meanwhile
// writes the rest at once, within `quitTime`; past it nothing is saved (no partial file) and stderr says so.
void exportHAR(QWidget* parent, FlowStore& store, const std::shared_ptr<Toaster>&, const HarExportHooks&);

// Adds the host to the hosts whose HTTPS is decrypted and reports on `toaster` (nothing when it was
// listed already).
void enableSSL(const std::shared_ptr<Engine>&, const std::shared_ptr<ProxyController>&, Toaster&,
               const std::string& host);

struct RequestsToolbarHooks {
    std::function<void()> toggleSidebar;
    std::function<void()> clear;
    std::function<void()> exportHAR;
    std::function<void()> openSetup; // absent disables "Setup…"
    std::function<void(const QString&)> filterChanged;
};

class RequestsToolbar : public QWidget {
  public:
    RequestsToolbar(std::shared_ptr<Engine>, std::shared_ptr<ProxyController>, std::shared_ptr<Toaster>,
                    RequestsToolbarHooks, QWidget* parent = nullptr);
    ~RequestsToolbar() override;

    // No flow at all in the store: Clear and Export are off.
    void setEmpty(bool);
    void setSidebarShown(bool);
    // Opens the SSL rules popover below its button (once).
    void showRules();
    bool rulesShown() const { return !rules_.isNull(); }
    QWidget* rulesPopover() const { return rules_; }

    SymbolButton* sidebarButton() const { return sidebar_; }
    SymbolButton* clearButton() const { return clear_; }
    SymbolButton* exportButton() const { return export_; }
    QPushButton* setupButton() const { return setup_; }
    QPushButton* sslButton() const { return ssl_; }
    QLabel* sslCount() const { return sslCount_; }
    SearchField* filter() const { return filter_; }
    QLabel* tamperWarning() const { return tamper_; }
    QWidget* status() const { return status_; }
    // The texts of the status control, for tests and assistive technology.
    QStringList statusTexts() const;
    // "Start capture" or "Restart"; absent in the other forms.
    QPushButton* startButton() const;
    // The stop button of the capture pill; absent in the other forms.
    SymbolButton* stopButton() const;
    const std::shared_ptr<ActionRunner>& stopRunner() const { return stopRunner_; }

    // The width of its narrowest form, where every text that gives way is out or at its least.
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent*) override;

  private:
    void rebuildStatus();
    void refreshSsl();
    void stopCapture();
    // Shortens or leaves out the texts that give way, so that the row fits its width without overlaps.
    void fit();
    int statusBase() const; // the status's width without the word and the chip
    int fixedWidth() const;
    RequestsToolbarModel::NarrowTexts narrowTexts(int width) const;
    int sslWidth(bool withTitle) const;

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<ProxyController> proxy_;
    std::shared_ptr<Toaster> toaster_;
    RequestsToolbarHooks hooks_;
    std::shared_ptr<ActionRunner> stopRunner_;
    QHBoxLayout* row_;
    SymbolButton* sidebar_;
    QWidget* status_;
    QHBoxLayout* statusRow_;
    QLabel* word_ = nullptr;  // the capture pill's "Capturing"
    QWidget* chip_ = nullptr; // and its "Desktop proxy"
    QLabel* tamper_;
    SearchField* filter_;
    QPushButton* ssl_;
    QLabel* sslTitle_;
    QLabel* sslCount_;
    QPushButton* setup_;
    QWidget* line_;
    SymbolButton* clear_;
    SymbolButton* export_;
    QPointer<QWidget> rules_;
    std::vector<std::pair<Observers*, Observers::Token>> tokens_;
};

} // namespace sweeply
