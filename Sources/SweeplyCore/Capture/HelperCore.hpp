#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Capture/ProxySettings.hpp"

namespace sweeply {

// The outcome of one write to the network preferences.
enum class PrefsWrite {
    applied,            // committed and applied to the running system
    notCommitted,       // nothing changed
    committedNotApplied // stored, but the running system did not take it
};

// The desktop's proxy settings: every settings store found for this user (see ProxySettings).
class ProxyPrefsStore {
  public:
    virtual ~ProxyPrefsStore() = default;
    // Absent when the preferences cannot be opened.
    virtual std::optional<SettingsMap> read() = 0;
    // Writes the settings of every listed store that still exists.
    virtual PrefsWrite write(const SettingsMap&) = 0;
};

// The saved-settings file.
class SaveFileStore {
  public:
    virtual ~SaveFileStore() = default;
    // Absent when there is no file, or when it cannot be read (see exists()).
    virtual std::optional<std::vector<std::uint8_t>> load() = 0;
    virtual bool store(const std::vector<std::uint8_t>&) = 0;
    virtual void remove() = 0;
    // Whether a file is there, readable or not: one that cannot be read still means switched.
    virtual bool exists() { return load().has_value(); }
    // Keeps a copy of the file beside it for inspection; where it went, absent when it could not.
    virtual std::optional<std::string> keepAside() { return std::nullopt; }
    // Why the last load refused a file that will never read as settings (not a regular file, too
    // large); absent when it read or may read later.
    virtual std::optional<std::string> refusal() const { return std::nullopt; }
};

// Points the desktop's HTTP and HTTPS proxy at the capture engine with a saved copy of the user's
// settings, restores them, and watches the engine. The desktop proxy counts as switched exactly while
// the saved file exists. Not thread-safe: one thread makes every call.
class HelperCore {
  public:
    HelperCore(ProxyPrefsStore& prefs, SaveFileStore& file, std::function<bool(std::int64_t port)> engineAlive,
               std::function<void(const std::string&)> log = {});

    // Absent on success, else the text to show the user.
    std::optional<std::string> enable(const std::string& host, std::int64_t port);
    // True when no saved settings remain.
    bool restore();
    // Puts back settings left switched by an earlier run; called once at start.
    void restoreLeftover();
    // One watchdog step, every 10 s.
    void tick();

    bool applied() const;
    bool tampered() const { return tampered_; }
    std::optional<std::int64_t> port() const { return port_; }
    const std::set<std::string>& touched() const { return touched_; }
    int ticks() const { return ticks_; }
    int deadTicks() const { return deadTicks_; }

  private:
    void clearState();
    // A saved file that does not decode, or holds values no store accepts, is kept aside before it
    // is replaced or removed; `why` says what is wrong with it.
    void keepUndecodable(const std::string& why);
    // The saved file's settings, only the values the stores accept; absent when it does not decode.
    // Says why in `why` when the file is not wholly usable.
    std::optional<SettingsMap> loadSaved(const std::vector<std::uint8_t>& bytes, std::string& why) const;

    ProxyPrefsStore& prefs_;
    SaveFileStore& file_;
    // Whether the engine that the last enable pointed at still runs.
    std::function<bool(std::int64_t)> engineAlive_;
    std::function<void(const std::string&)> log_;
    std::optional<std::int64_t> port_;
    std::set<std::string> touched_;
    int ticks_ = 0;
    int deadTicks_ = 0;
    bool tampered_ = false;
    // Why a saved file that was refused and could not be removed is still there; empty otherwise.
    std::string leftInPlace_;
};

} // namespace sweeply
