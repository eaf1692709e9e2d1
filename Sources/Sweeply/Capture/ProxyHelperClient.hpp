#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "Capture/ProxyHelping.hpp"

namespace sweeply {

struct HelperClientOptions {
    // Empty where there is no runtime folder: then there is no helper to reach.
    std::string socketPath = ProxyHelperIDs::socketPath(std::getenv("XDG_RUNTIME_DIR")).value_or("");
    // The user's systemd unit folder, where "Install helper" writes the unit.
    std::string unitDir = defaultUnitDir();
    std::string helperProgram = besideApp(ProxyHelperIDs::programName);
    std::string appProgram = besideApp({});
    std::string systemctl = "/usr/bin/systemctl";
    // The file in which the helper keeps the user's own settings while the proxy is switched.
    std::string savedFile =
        ProxyHelperIDs::savedFile(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")).value_or("");
    // Whether the user's systemd instance runs; where it does not, the helper runs detached.
    std::function<bool()> userSystemd = [] { return userSystemdRuns(); };
    // Whether the desktop has proxy settings the helper can switch.
    std::function<bool()> desktopProxy = [] { return desktopProxySettings(); };
    std::chrono::milliseconds timeout{10000};
    // How long a helper just started gets to open its socket before it counts as not running.
    std::chrono::milliseconds startWait{5000};
    // The helper is believed only when this user owns the socket's folder and serves the socket.
    uid_t owner = ::getuid();
    // After a helper refused or could not be reached twice in a row, connecting waits this long,
    // doubling up to the maximum, so that a helper that turns the app away is never asked in a loop.
    std::chrono::milliseconds firstBackoff{2000};
    std::chrono::milliseconds maxBackoff{30000};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

    static std::string defaultUnitDir();
    // The running program's companion of that name; the program itself when name is empty.
    static std::string besideApp(std::string_view name);
    static bool userSystemdRuns();
    static bool desktopProxySettings();
    // Whether GSettings keeps a value for other programs: the keyfile backend, or dconf with its GIO
    // module in one of moduleDirs. backend is $GSETTINGS_BACKEND (empty when unset); anything else is
    // GIO's per-process memory.
    static bool persistentGSettings(std::string_view backend, const std::vector<std::string>& moduleDirs);
};

// The app's side of the helper: one Unix-socket connection, JSON lines, replies matched to calls in order.
// A connection is made on first use and again after the helper dropped it.
class ProxyHelperClient : public ProxyHelping {
  public:
    ProxyHelperClient(std::shared_ptr<MainQueue> main, HelperClientOptions options = {});
    ~ProxyHelperClient() override;

    // refusing once a connection was turned away with a reason, until one is answered or the helper
    // stops answering at all.
    HelperApproval approval() const override;
    std::optional<std::string> refusal() const override;
    // Writes the user unit and starts it: through the user's systemd, else as a detached process.
    std::optional<std::string> registerHelper() override;
    // Stops the helper and removes what registerHelper wrote. Absent on success, else the text to show.
    std::optional<std::string> unregisterHelper() override;
    // A start already under way is joined rather than repeated.
    void startInstalled(std::function<void()> done) override;
    bool settingsSetAside() const override;
    std::optional<std::string> missingProgram() const override;
    void enable(std::int64_t port, Done) override;
    void disable(Done) override;
    void status(StatusDone) override;
    void setOnInterrupted(std::function<void()>) override;
    const std::function<void()>& onInterrupted() const override;

    struct State;
    struct Link;

  private:
    std::shared_ptr<State> state_;
};

} // namespace sweeply
