#pragma once
#include <filesystem>
#include <functional>
#include <optional>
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
// Writes our manifest where it is missing or differs (atomically, 0644); the files written. A link at a
// manifest folder is followed only to a folder of this user's closed to others, reached only through
// folders no other user can change; otherwise it is replaced.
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

// Plain text; one step, naming the browser: starting it when it is not running, never quitting it. When
// the user turned our extension off in the browser, the step is to turn it on in the browser's own page.
std::string connectStep(const KnownBrowser& browser, const ExtensionPlaces& places, bool running = true,
                        bool turnedOff = false);
// The browser's own page of extensions: chrome://extensions, brave://extensions …, about:addons.
std::string extensionsPage(const KnownBrowser& browser);

// Whether one profile file says the user turned our extension off: a Chromium-family "Preferences" or
// "Secure Preferences" (extensions.settings.<id>), or Firefox's "extensions.json". Absent when the file
// does not mention our extension or cannot be read as such a file.
std::optional<bool> turnedOffIn(BrowserFamily family, std::string_view fileText);
// The profile files of that browser for this user that can hold the extension's state.
std::vector<std::filesystem::path> extensionStateFiles(const KnownBrowser& browser, const std::string& home,
                                                       const std::string& configHome);
// Whether the user turned our extension off in any profile of the browser; each file is read again only
// once it changed. For the calling thread only.
std::function<bool(const std::string& id)> turnedOffReader(std::string home, std::string configHome);
// What Settings says under a connected browser whose latest tab list was too large to read.
inline constexpr std::string_view refusedStep = "Its latest list of tabs was too large to read.";

// Whether a process of the browser runs now, from the process table under procRoot (asked at most twice
// a second): a browser that just started or quit is seen at once, not with the next list of apps.
std::function<bool(const std::string& id)> runningReader(std::string procRoot = "/proc");

// Connected while an extension of that browser holds a connection to the bridge, asked anew on every call.
// `running` tells whether the browser runs now; unset, it counts as running. `turnedOff` tells whether the
// user turned our extension off in it; unset, it never is.
BrowserLinkProbe linkProbe(BrowserBridge& bridge, ExtensionPlaces places,
                           std::function<bool(const std::string& id)> running = {},
                           std::function<bool(const std::string& id)> turnedOff = {});

} // namespace sweeply::BridgeInstall
