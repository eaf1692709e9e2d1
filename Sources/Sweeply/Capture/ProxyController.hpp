#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/TimerSource.hpp"
#include "Base/Observers.hpp"
#include "Capture/CaptureState.hpp"
#include "Capture/FlowStore.hpp"
#include "Capture/ProxyCAStoring.hpp"
#include "Capture/ProxyEngineRunning.hpp"
#include "Capture/ProxyHelping.hpp"
#include "Capture/WorkTask.hpp"
#include "Model/Config.hpp"

namespace sweeply {

// The one object through which the app captures traffic: it runs the capture engine, hands it the
// certificate authority, the decryption rules and the LAN address, feeds its traffic to the flow store,
// routes this machine's apps through it by way of the helper, and keeps what the interface shows.
//
// Main thread only. Asynchronous operations take a completion (optional) and suspend while the helper,
// the certificate store or earlier work is awaited; every result is checked against `generation` (the
// engine run) or `helperCalls` before it changes anything, never relied on to be cancelled.
//
// Observed fields: "state", "systemProxy", "systemProxyApplied", "tampered", "lanAddress", "lastError",
// "certTrusted", "pendingDevices", "allowedDevices", "helperApproval", "proxyLeftSwitched", "routingRefused".
class ProxyController : public std::enable_shared_from_this<ProxyController> {
  public:
    using Done = std::function<void()>;
    static constexpr std::int64_t enginePort = 9091;
    // The hint after the helper restarted mid-capture; it goes when capture stops.
    static constexpr std::string_view helperRestarted =
        "Sweeply's helper restarted; turn desktop apps off and on to route them again.";

    struct Setup {
        std::shared_ptr<ProxyEngineRunning> engine;
        std::shared_ptr<ProxyHelping> helper;
        std::shared_ptr<ProxyCAStoring> ca;
        std::function<Config()> config;                      // the settings in force now
        std::function<std::optional<std::string>()> lanIPv4; // this machine's LAN address, if any
        double pollInterval = 30;                            // seconds between status polls while capturing
        TimerSource* timers = nullptr;                       // the status poll and the flow store's batches
        FlowStore::Setup store;                              // its timers default to the ones above
    };

    static std::shared_ptr<ProxyController> create(Setup);
    ~ProxyController();

    // Capture lifecycle.
    void start();
    void stop(Done done = {});
    void settle(Done done);

    // Routing of this machine's apps through the helper.
    void setSystemProxy(bool on, Done done = {});
    void refreshStatus(Done done = {});
    void launchCleanup(Done done = {});
    void refreshHelperApproval();
    void registerHelper();
    void unregisterHelper();
    // The one way back once no helper could put the desktop's proxy back: starts the helper (installing
    // it anew when it is not running), which puts back the settings it set aside.
    void restoreProxySettings(Done done = {});

    // LAN devices, rules, the certificate, the terminal line.
    void setLAN(bool on);
    void allowDevice(const std::string& ip);
    void denyDevice(const std::string& ip);
    void removeDevice(const std::string& ip);
    void setRules(const ProxyRules& rules);
    void trustCertificate();
    void removeCertificate();
    std::optional<std::string> envLine() const;
    // Where the authority's certificate is kept (it may not exist yet).
    std::string caPath() const { return setup_.ca->caPath(); }

    const CaptureState& state() const { return state_; }
    bool systemProxy() const { return systemProxy_; }
    bool systemProxyApplied() const { return systemProxyApplied_; }
    bool tampered() const { return tampered_; }
    const std::optional<std::string>& lanAddress() const { return lanAddress_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool certTrusted() const { return certTrusted_; }
    // The Firefox profiles whose databases the trust covers (observed as "certTrusted").
    std::size_t certFirefoxStores() const { return certFirefoxStores_; }
    const std::vector<std::string>& pendingDevices() const { return pendingDevices_; }
    const std::vector<std::string>& allowedDevices() const { return allowedDevices_; }
    HelperApproval helperApproval() const { return helperApproval_; }
    // Why the helper turns the app away, while helperApproval() is refusing (observed as "helperApproval").
    const std::optional<std::string>& helperRefusal() const { return helperRefusal_; }
    std::int64_t helperCalls() const { return helperCalls_; }
    // The helper turned away routing this run wants and has not yet got: asked again as soon as the helper
    // accepts the app, until the desktop's proxy is switched (observed as "routingRefused").
    bool routingRefused() const { return routingRefused_; }
    // The desktop's proxy may still point at Sweeply: the helper holds the user's settings set aside, and
    // it could neither be reached nor started to put them back.
    bool proxyLeftSwitched() const { return proxyLeftSwitched_; }
    // The engine and the helper, when missing where the app looks for them: what to say, with how to build
    // or bring back each.
    std::vector<std::string> missingPrograms() const;
    std::size_t workCount() const { return work_.size(); }
    FlowStore& store() { return *store_; }

    Observers& observers() { return observers_; }

  private:
    explicit ProxyController(Setup);
    void installInterruptionHandler();

    void handle(const ProxyEvent&);
    void engineExited(const std::string& message);
    void send(const EngineCommand&);
    void cancelPoller();
    void schedulePoll(std::shared_ptr<bool> cancelled);
    // A new entry of `work`, finished by the caller's continuation.
    std::shared_ptr<WorkTask> addWork();

    void applySystemProxy(std::int64_t port, Done done);
    // Routing again, once a helper that turned it away accepts the app.
    void retryRouting();
    void readApproval();
    void setRoutingRefused(bool);
    // One counted disable; its error, if any, becomes lastError.
    void disableHelper(std::function<void(bool ok)> done);
    // A disable that does not give up on a helper that is gone: the installed helper is started again
    // (it puts back what it set aside as it starts) and asked once more. What could not be put back
    // shows as proxyLeftSwitched.
    void putBack(std::function<void(bool ok)> done);
    // Whether stopping must still ask for the settings back although none are believed applied.
    bool leftSwitched() const;
    void setLeftSwitched(bool);

    void setState(CaptureState);
    void setError(std::optional<std::string>);
    void setApplied(bool);
    void setLanAddress(std::optional<std::string>);
    void setPending(std::vector<std::string>);
    void setAllowed(std::vector<std::string>);
    void readTrust();

    Setup setup_;
    CaptureState state_ = CaptureState::idle();
    bool systemProxy_ = true;
    bool systemProxyApplied_ = false;
    bool tampered_ = false;
    std::optional<std::string> lanAddress_;
    std::optional<std::string> lastError_;
    bool certTrusted_ = false;
    std::size_t certFirefoxStores_ = 0;
    std::shared_ptr<FlowStore> store_;
    std::vector<std::string> pendingDevices_;
    std::vector<std::string> allowedDevices_;
    WorkList work_;
    std::int64_t generation_ = 0;
    std::optional<std::string> stopReason_;
    std::shared_ptr<bool> poller_; // the running poll's cancel flag
    HelperApproval helperApproval_ = HelperApproval::unavailable;
    std::optional<std::string> helperRefusal_;
    std::int64_t helperCalls_ = 0;
    bool routingRefused_ = false;
    bool applying_ = false; // an enable is under way
    bool proxyLeftSwitched_ = false;
    Observers observers_;
};

} // namespace sweeply
