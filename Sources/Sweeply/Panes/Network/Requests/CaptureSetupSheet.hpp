#pragma once
// The sheet in which the user prepares clients for capture: the certificate, the desktop's apps,
// terminal tools and devices on the local network. All it shows but two flags is the capture
// controller's state, observed while the sheet is open.
#include <QDialog>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Observers.hpp"
#include "Capture/CaptureState.hpp"
#include "Capture/ProxyHelping.hpp"
#include "Kit/ActionRunner.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace sweeply {

class ActionButton;
class ProxyController;

namespace CaptureSetup {

// What stands under the toggle for the desktop's apps, by the helper's approval.
struct HelperElement {
    enum class Kind { note, install, remove };
    Kind kind = Kind::note;
    std::string text;
    std::optional<std::string> button;
    bool operator==(const HelperElement&) const = default;
};
// refusal: the helper's reason, while it turns the app away.
HelperElement helperElement(HelperApproval, const std::optional<std::string>& refusal = std::nullopt);
// The toggle for the desktop's apps: off and not to be changed where there are no settings to switch,
// or while the helper turns the app away.
struct RouteToggle {
    bool checked = false;
    bool enabled = false;
    bool operator==(const RouteToggle&) const = default;
};
RouteToggle routeToggle(HelperApproval, bool systemProxyOn);

// Names exactly the stores that hold the authority: Chromium's, and the Firefox profiles that have one.
std::string certificateLine(bool trusted, std::size_t firefoxStores);
// After trusting or removing: done with `doneText` when no error was left, else failed without a
// message (the error line shows why).
ActionOutcome certificateOutcome(const std::optional<std::string>& lastError, const std::string& doneText);
ActionOutcome terminalOutcome(bool opened);
// The devices' section and its toggle: the phone joins by Wi-Fi, this computer may be wired.
inline constexpr const char* phonesTitle = "Phones on your network";
inline constexpr const char* allowDevices = "Allow devices on my local network";
// The note under the devices' toggle after turning it to `on`.
std::optional<std::string> lanNote(bool on, const std::optional<std::string>& lanAddress);

// Where phones reach the capture engine: shown only while capturing with a LAN address.
struct Phone {
    std::string address;
    std::int64_t port = 0;
    bool operator==(const Phone&) const = default;
};
std::optional<Phone> phone(const CaptureState&, const std::optional<std::string>& lanAddress);
// http://<address>:<port>/cert
std::string certURL(const Phone&);
// "Proxy: <address> port <port>"
std::string proxyLine(const Phone&);
// The four numbered steps.
std::vector<std::string> phoneSteps(const Phone&);
std::string deviceRequest(const std::string& ip);

} // namespace CaptureSetup

class CaptureSetupSheet : public QDialog {
  public:
    // The outside work; each has a default that acts on this machine.
    struct Deps {
        std::function<bool(const std::string& command)> openTerminal; // blocks; called off the main thread
        std::function<bool(const std::string& path)> fileExists;
        std::function<void(const std::string& text)> copy;               // to the clipboard
        std::function<std::optional<std::string>(const std::string& caPath)> fingerprint;
        // What keeps the helper from listening in its runtime folder; absent: nothing.
        std::function<std::optional<std::string>()> runtimeFolderProblem;
    };

    CaptureSetupSheet(std::shared_ptr<ProxyController>, QWidget* parent = nullptr, Deps = {});
    ~CaptureSetupSheet() override;

    // Opens a new sheet over `parent`'s window; it deletes itself when closed.
    static CaptureSetupSheet* present(QWidget* parent, std::shared_ptr<ProxyController>, Deps = {});

    // Brings what is shown up to date with the controller; the sheet calls it on every change.
    void refresh();

    // For tests and the screens.
    QString lanNoteText() const;
    bool copied() const { return copied_; }
    QWidget* phoneBlock() const { return phone_; }
    void copyEnv();
    void setLAN(bool on);
    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* qrCode() const { return qr_; }

    // The height that shows everything without scrolling, at the sheet's width.
    int wholeHeight() const;
    // Takes that height, or what a screen `available` high leaves; it then scrolls, the code whole in view.
    void fitTo(int available);

  protected:
    void changeEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    void build();
    void rebuildDevices();
    void fitToScreen();
    void showCode();
    QWidget* helperRow(const CaptureSetup::HelperElement&);

    std::shared_ptr<ProxyController> proxy_;
    Deps deps_;
    bool copied_ = false;
    std::optional<std::string> lanNote_;
    int available_ = 0; // the height of the screen the sheet last fitted, 0 before it did
    int fittedWhole_ = 0;
    bool codeShown_ = false;
    Observers::Token token_ = 0;

    QScrollArea* scroll_ = nullptr;
    QLabel* missing_ = nullptr;
    QLabel* certLine_ = nullptr;
    ActionButton* trust_ = nullptr;
    ActionButton* remove_ = nullptr;
    QLabel* error_ = nullptr;
    QCheckBox* macApps_ = nullptr;
    std::vector<std::pair<HelperApproval, QWidget*>> helperRows_;
    QLabel* envLine_ = nullptr;
    QWidget* envRow_ = nullptr;
    QLabel* copiedLabel_ = nullptr;
    QLabel* envMissing_ = nullptr;
    QCheckBox* wifi_ = nullptr;
    QLabel* wifiNeedsCapture_ = nullptr;
    QLabel* lanNoteLabel_ = nullptr;
    QWidget* phone_ = nullptr;
    QLabel* qr_ = nullptr;
    QLabel* proxyLine_ = nullptr;
    std::vector<QLabel*> steps_;
    QWidget* fingerprintBox_ = nullptr;
    QLabel* fingerprint_ = nullptr;
    QVBoxLayout* devices_ = nullptr;
    std::string shownURL_;
    std::optional<std::vector<std::string>> shownPending_, shownAllowed_;
    QPushButton* done_ = nullptr;
};

} // namespace sweeply
