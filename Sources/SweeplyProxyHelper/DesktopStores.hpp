#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Capture/HelperCore.hpp"

namespace sweeply {

// GNOME's org.gnome.system.proxy through GSettings (dconf, or whichever backend the session uses):
// the store "gnome" when the schema is installed. Reads the user's own values, so a key never set
// stays unset; writes set or reset each key, switching mode last and putting it back first.
class GSettingsStore : public ProxyPrefsStore {
  public:
    static bool available();
    std::optional<SettingsMap> read() override;
    PrefsWrite write(const SettingsMap&) override;
};

// KDE's [Proxy Settings] in kioslaverc: the store "kde" when the file exists or the session is KDE's.
// Only the group's known keys change; every other byte of the file stays. After a change KDE programs
// are told to read it again (the KIO reparse signal on the session bus).
// With original given, the file as it was before the first change is kept there: putting back the
// values it held, while the file still holds what was written, puts back its very bytes (spacing,
// repeated keys), or removes the file when there was none.
class KioslavercStore : public ProxyPrefsStore {
  public:
    KioslavercStore(std::string path, bool kdeSession, SaveFileStore* original = nullptr);
    std::optional<SettingsMap> read() override;
    PrefsWrite write(const SettingsMap&) override;

    // The file's text with the group's known keys set to settings (absent keys removed).
    static std::string edited(const std::string& text, const ProxiesDict& settings);
    // The group's known keys in text.
    static ProxiesDict parsed(const std::string& text);

  private:
    std::string path_;
    bool kdeSession_;
    SaveFileStore* original_;
};

// Every store this user has; none means the desktop has no proxy settings the helper can switch.
class DesktopProxyStore : public ProxyPrefsStore {
  public:
    explicit DesktopProxyStore(std::vector<ProxyPrefsStore*> stores) : stores_(std::move(stores)) {}
    std::optional<SettingsMap> read() override;
    PrefsWrite write(const SettingsMap&) override;

  private:
    std::vector<ProxyPrefsStore*> stores_;
};

// kioslaverc as KDE and Chromium look for it: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::string> kioslavercPath();
// Whether the session is KDE's ($XDG_CURRENT_DESKTOP names KDE).
bool kdeSession();

} // namespace sweeply
