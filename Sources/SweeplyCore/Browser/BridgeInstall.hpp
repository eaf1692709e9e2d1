#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Browser/KnownBrowsers.hpp"

namespace sweeply {
class BrowserBridge;
}

// Where the tab bridge is installed for the browsers, and the one step that connects a browser the
// machine-wide install does not reach.
namespace sweeply::BridgeInstall {

// What scripts/setup puts in place on Debian (root): Chromium and Firefox ESR load these at start.
inline constexpr std::string_view chromiumSystemExtension = "/usr/share/chromium/extensions/sweeply-tab-bridge";
inline constexpr std::string_view firefoxSystemExtension =
    "/usr/lib/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/tab-bridge@sweeply.example.xpi";

// The host manifest a browser family reads: our host's absolute path, and only our extension allowed.
std::string hostManifest(BrowserFamily family, const std::string& hostPath);

struct ManifestFolder {
    BrowserFamily family;
    std::filesystem::path folder;
    bool operator==(const ManifestFolder&) const = default;
};
// The user's folders in which the installed browsers look for host manifests; Firefox's is shared.
std::vector<ManifestFolder> userManifestFolders(const std::vector<std::string>& installed, const std::string& home,
                                                const std::string& configHome);
// Writes our manifest where it is missing or differs (atomically, 0644); the files written.
std::vector<std::filesystem::path> writeUserManifests(const std::vector<std::string>& installed,
                                                      const std::string& home, const std::string& configHome,
                                                      const std::string& hostPath);

// The extension as a user picks it: the machine-wide copy when present, else the one beside the app.
struct ExtensionPlaces {
    std::string chromiumFolder;
    std::string firefoxPackage;
    bool chromiumSystem = false; // Debian's Chromium loads the machine-wide copy by itself
    bool firefoxSystem = false;  // Debian's Firefox ESR likewise
};
ExtensionPlaces extensionPlaces(const std::string& appFolder);

// Plain text; one step, naming the browser: starting it when it is not running, never quitting it.
std::string connectStep(const KnownBrowser& browser, const ExtensionPlaces& places, bool running = true);
// What Settings says under a connected browser whose latest tab list was too large to read.
inline constexpr std::string_view refusedStep = "Its latest list of tabs was too large to read.";

// Connected while an extension of that browser holds a connection to the bridge, asked anew on every call.
// `running` tells whether the browser runs now; unset, it counts as running.
BrowserLinkProbe linkProbe(BrowserBridge& bridge, ExtensionPlaces places,
                           std::function<bool(const std::string& id)> running = {});

} // namespace sweeply::BridgeInstall
