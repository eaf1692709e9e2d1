#include "Browser/KnownBrowsers.hpp"
#include "Browser/FirefoxProfileRoots.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Model/BrowserProfiles.hpp"

namespace sweeply {

namespace {

using F = BrowserFamily;

const std::vector<KnownBrowser>& table() {
    // The first binary of each entry is the real program; the others are launchers or links to it.
    static const std::vector<KnownBrowser> t{
        {"chromium", "Chromium", F::chromium,
         {"/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/lib/chromium-browser/chromium-browser",
          "/usr/bin/chromium-browser"},
         ".config/chromium"},
        {"google-chrome", "Google Chrome", F::chromium,
         {"/opt/google/chrome/chrome", "/opt/google/chrome/google-chrome", "/usr/bin/google-chrome-stable",
          "/usr/bin/google-chrome"},
         ".config/google-chrome"},
        {"google-chrome-beta", "Google Chrome Beta", F::chromium,
         {"/opt/google/chrome-beta/chrome", "/opt/google/chrome-beta/google-chrome-beta",
          "/usr/bin/google-chrome-beta"},
         ".config/google-chrome-beta"},
        {"google-chrome-unstable", "Google Chrome Dev", F::chromium,
         {"/opt/google/chrome-unstable/chrome", "/opt/google/chrome-unstable/google-chrome-unstable",
          "/usr/bin/google-chrome-unstable"},
         ".config/google-chrome-unstable"},
        {"google-chrome-canary", "Google Chrome Canary", F::chromium,
         {"/opt/google/chrome-canary/chrome", "/opt/google/chrome-canary/google-chrome-canary",
          "/usr/bin/google-chrome-canary"},
         ".config/google-chrome-canary"},
        {"brave-browser", "Brave", F::chromium,
         {"/opt/brave.com/brave/brave", "/opt/brave.com/brave/brave-browser", "/usr/bin/brave-browser-stable",
          "/usr/bin/brave-browser"},
         ".config/BraveSoftware/Brave-Browser"},
        {"microsoft-edge", "Microsoft Edge", F::chromium,
         {"/opt/microsoft/msedge/msedge", "/opt/microsoft/msedge/microsoft-edge",
          "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge"},
         ".config/microsoft-edge"},
        {"vivaldi-stable", "Vivaldi", F::chromium,
         {"/opt/vivaldi/vivaldi-bin", "/opt/vivaldi/vivaldi", "/usr/bin/vivaldi-stable", "/usr/bin/vivaldi"},
         ".config/vivaldi"},
        {"firefox", "Firefox", F::firefox,
         {"/usr/lib/firefox/firefox", "/usr/lib/firefox/firefox-bin"}, ".mozilla/firefox"},
        {"firefox-esr", "Firefox ESR", F::firefox,
         {"/usr/lib/firefox-esr/firefox-esr", "/usr/bin/firefox-esr"}, ".mozilla/firefox"},
    };
    return t;
}

std::string envOr(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

} // namespace

std::span<const KnownBrowser> knownBrowsers() {
    return table();
}

const KnownBrowser* knownBrowser(std::string_view id) {
    for (const auto& b : table())
        if (b.id == id) return &b;
    return nullptr;
}

const KnownBrowser* browserForExecutable(std::string_view executable) {
    // The kernel marks the program of a process whose file was replaced by an upgrade.
    constexpr std::string_view deleted = " (deleted)";
    if (executable.ends_with(deleted)) executable.remove_suffix(deleted.size());
    for (const auto& b : table())
        for (const auto bin : b.binaries)
            if (bin == executable) return &b;
    return nullptr;
}

std::string browserDisplayName(std::string_view id) {
    if (const auto* b = knownBrowser(id)) return std::string(b->name);
    if (id == "com.google.Chrome") return "Google Chrome";
    if (id == "com.google.Chrome.canary") return "Chrome Canary";
    return std::string(id);
}

const KnownBrowser* browserStandingFor(std::string_view id) {
    if (id == "com.google.Chrome") return knownBrowser("google-chrome");
    if (id == "com.google.Chrome.canary") return knownBrowser("google-chrome-canary");
    return knownBrowser(id);
}

namespace {
// The stored id of a browser with no Linux build: compared with records, never shown.
constexpr std::string_view otherSystemBrowser = "com.apple.Safari";
} // namespace

std::span<const std::string_view> storedBrowserIDs() {
    static constexpr std::array<std::string_view, 3> ids{"com.google.Chrome", "com.google.Chrome.canary",
                                                         otherSystemBrowser};
    return ids;
}

bool isOtherSystemBrowser(std::string_view id) {
    return id == otherSystemBrowser;
}

std::string browserConfigFolder(const KnownBrowser& b, const std::string& home, const std::string& configHome) {
    namespace fs = std::filesystem;
    constexpr std::string_view dotConfig = ".config/";
    if (!configHome.empty() && b.configFolder.starts_with(dotConfig))
        return (fs::path(configHome) / b.configFolder.substr(dotConfig.size())).string();
    return (fs::path(home) / b.configFolder).string();
}

std::vector<std::string> firefoxProfileRoots(const std::string& home, const std::string& configHome) {
    namespace fs = std::filesystem;
    const fs::path config = configHome.empty() ? fs::path(home) / ".config" : fs::path(configHome);
    return {(config / "mozilla" / "firefox").string(), (fs::path(home) / ".mozilla" / "firefox").string()};
}

std::vector<std::string> firefoxProfileFolders(const std::string& root, std::string_view profilesIni) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const auto& [path, name] : BrowserProfiles::firefoxProfiles(profilesIni)) {
        // IsRelative=0 profiles name an absolute folder; the others lie below the root.
        const auto folder = (path.front() == '/' ? fs::path(path) : fs::path(root) / path).lexically_normal().string();
        if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    }
    return out;
}

BrowserInstallPlaces defaultInstallPlaces() {
    const std::string home = envOr("HOME", "/");
    BrowserInstallPlaces p;
    p.applicationFolders.push_back(envOr("XDG_DATA_HOME", home + "/.local/share") + "/applications");
    const std::string dirs = envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        if (end > start) p.applicationFolders.push_back(dirs.substr(start, end - start) + "/applications");
        start = end + 1;
    }
    return p;
}

std::vector<std::string> installedBrowsers(const BrowserInstallPlaces& places) {
    namespace fs = std::filesystem;
    const auto present = [](const fs::path& path) {
        std::error_code ec;
        return fs::is_regular_file(path, ec);
    };
    std::vector<std::string> out;
    for (const auto& b : table()) {
        bool found = false;
        for (const auto& folder : places.applicationFolders)
            if (!found && present(fs::path(folder) / (std::string(b.id) + ".desktop"))) found = true;
        for (const auto bin : b.binaries)
            if (!found && present(places.root + std::string(bin))) found = true;
        if (found) out.emplace_back(b.id);
    }
    return out;
}

} // namespace sweeply
