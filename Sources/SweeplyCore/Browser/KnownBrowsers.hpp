#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

enum class BrowserFamily { chromium, firefox };

// A browser this system knows how to read and close tabs in, named by its desktop-entry id.
struct KnownBrowser {
    std::string_view id;          // desktop-entry id: the browser's identity on this desktop
    std::string_view name;        // display name
    BrowserFamily family;
    std::vector<std::string_view> binaries; // executables a running browser process can have
    std::string_view configFolder;          // per-user data folder, relative to the home folder
    bool operator==(const KnownBrowser&) const = default;
};

// Every browser of the table, in the order the settings list them.
std::span<const KnownBrowser> knownBrowsers();
// Absent for an id outside the table (stored ids of other systems included): never an error.
const KnownBrowser* knownBrowser(std::string_view id);
// The browser whose process runs this executable; also finds the real binary behind a launcher
// script ("/usr/bin/chromium" starts "/usr/lib/chromium/chromium").
const KnownBrowser* browserForExecutable(std::string_view executable);
// The display name of a browser id; the id itself when unknown.
std::string browserDisplayName(std::string_view id);

// Browser ids stored by settings written elsewhere; kept readable and still treated as browsers.
std::span<const std::string_view> storedBrowserIDs();
// Whether a stored id names a browser that has no build for this system (its records come from another).
bool isOtherSystemBrowser(std::string_view id);
// The table's browser for an id, a stored Chrome id standing for this desktop's Chrome of that channel.
const KnownBrowser* browserStandingFor(std::string_view id);

// The browser's data folder for this user: Chromium-family folders live under $XDG_CONFIG_HOME when it
// is set, Firefox's under the home folder.
std::string browserConfigFolder(const KnownBrowser& b, const std::string& home, const std::string& configHome = {});

// Where to look for installed browsers. Tests point these at a scratch folder.
struct BrowserInstallPlaces {
    std::vector<std::string> applicationFolders; // folders of ".desktop" entries
    std::string root;                            // prefix of the binary paths; empty for "/"
};
// $XDG_DATA_HOME and $XDG_DATA_DIRS (with their defaults) + "/applications"; root "/".
BrowserInstallPlaces defaultInstallPlaces();
// The ids of the table whose desktop entry or one of whose binaries is present, in table order.
std::vector<std::string> installedBrowsers(const BrowserInstallPlaces& places);

// Whether a browser's extension talks to the app, and the one step that connects it when it does not.
struct BrowserLink {
    bool connected = false;
    std::string step;       // plain text; empty when there is nothing to do
    bool turnedOff = false; // the user turned our extension off in the browser
    bool operator==(const BrowserLink&) const = default;
};
using BrowserLinkProbe = std::function<BrowserLink(const std::string& id)>;

} // namespace sweeply
