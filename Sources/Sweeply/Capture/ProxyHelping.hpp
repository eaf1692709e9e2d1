#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sweeply {

// Whether the helper can be used, as the user sees it. refusing: it runs but turns the app away.
enum class HelperApproval { notRegistered, requiresApproval, enabled, unavailable, refusing };

// The one mapping from what the system shows of the helper: nothing to switch without the desktop's
// proxy settings; usable when it answers; installed but silent waits to be started; else not installed.
HelperApproval helperApproval(bool desktopProxy, bool unitInstalled, bool socketAnswers);

struct HelperStatus {
    bool applied = false;  // the helper holds the proxy settings switched
    bool tampered = false; // another program changed them meanwhile
    bool operator==(const HelperStatus&) const = default;
};

inline constexpr std::string_view helperNotAvailable = "Sweeply's helper is not available";
inline constexpr std::string_view helperNoAnswer = "Sweeply's helper did not answer";
// The text a call gets when the helper drops the connection before answering.
inline constexpr std::string_view helperConnectionLost =
    "The connection to Sweeply's helper was interrupted.";
// What a call gets when the helper turned the app away, with the reason it gave.
inline std::string helperRefused(std::string_view why) {
    return "Sweeply's helper refuses Sweeply: " + std::string(why) + ".";
}

// How the capture controller uses the helper. Called on the main thread; every completion comes back on
// it, once, within the client's time-out (enable: twice that when it times out).
class ProxyHelping {
  public:
    using Done = std::function<void(std::optional<std::string> error)>; // absent: success
    using StatusDone = std::function<void(std::optional<HelperStatus>)>;

    virtual ~ProxyHelping() = default;
    virtual HelperApproval approval() const = 0;
    // Why the helper turned the app away, while approval() is refusing.
    virtual std::optional<std::string> refusal() const { return std::nullopt; }
    // Absent on success, else the text to show.
    virtual std::optional<std::string> registerHelper() = 0;
    // Stops the helper and removes what registerHelper installed; absent on success.
    virtual std::optional<std::string> unregisterHelper() { return std::nullopt; }
    // Starts the installed helper when it does not answer (as at the app's start, after a helper that
    // ended), waiting a bounded time for it; done comes back on the main thread either way.
    virtual void startInstalled(std::function<void()> done) { done(); }
    // Whether the helper keeps the user's own settings set aside, so that the desktop's proxy may still
    // point at an engine: then a helper that is gone must be started again to put them back.
    virtual bool settingsSetAside() const { return false; }
    // Where the helper program belongs when it is not there; absent when it is.
    virtual std::optional<std::string> missingProgram() const { return std::nullopt; }
    virtual void enable(std::int64_t port, Done) = 0;
    virtual void disable(Done) = 0;
    // Absent unless the helper is enabled and answers.
    virtual void status(StatusDone) = 0;
    // Called on the main thread whenever the helper drops a live connection.
    virtual void setOnInterrupted(std::function<void()>) = 0;
    virtual const std::function<void()>& onInterrupted() const = 0;
};

} // namespace sweeply
