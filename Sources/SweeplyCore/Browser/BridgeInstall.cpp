#include "Browser/BridgeInstall.hpp"
#include "Base/FileReplace.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/BrowserBridge.hpp"
#include "Model/Store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace sweeply::BridgeInstall {

namespace fs = std::filesystem;

namespace {

// The manifest as it is: a link or anything but a small regular file reads as nothing, so it is
// replaced, never followed.
std::string readText(const fs::path& p) {
    return Store::readChecked(p, 65536).value_or("");
}

std::string extensionsPage(std::string_view id) {
    if (id.starts_with("brave")) return "brave://extensions";
    if (id.starts_with("microsoft-edge")) return "edge://extensions";
    if (id.starts_with("vivaldi")) return "vivaldi://extensions";
    return "chrome://extensions";
}

} // namespace

std::string hostManifest(BrowserFamily family, const std::string& hostPath) {
    nlohmann::json m{{"name", BridgeWire::hostName},
                     {"description", "Sweeply tab bridge"},
                     {"path", hostPath},
                     {"type", "stdio"}};
    if (family == BrowserFamily::chromium)
        m["allowed_origins"] = {"chrome-extension://" + std::string(BridgeWire::chromiumExtensionID) + "/"};
    else
        m["allowed_extensions"] = {BridgeWire::firefoxExtensionID};
    return m.dump(2) + "\n";
}

std::vector<ManifestFolder> userManifestFolders(const std::vector<std::string>& installed, const std::string& home,
                                                const std::string& configHome) {
    std::vector<ManifestFolder> out;
    for (const auto& id : installed) {
        const auto* b = knownBrowser(id);
        if (!b) continue;
        ManifestFolder f{b->family, b->family == BrowserFamily::chromium
                                        ? fs::path(browserConfigFolder(*b, home, configHome)) / "NativeMessagingHosts"
                                        : fs::path(home) / ".mozilla" / "native-messaging-hosts"};
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
    }
    return out;
}

std::vector<fs::path> writeUserManifests(const std::vector<std::string>& installed, const std::string& home,
                                         const std::string& configHome, const std::string& hostPath) {
    std::vector<fs::path> written;
    for (const auto& [family, folder] : userManifestFolders(installed, home, configHome)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        const auto file = folder / (std::string(BridgeWire::hostName) + ".json");
        const auto text = hostManifest(family, hostPath);
        if (readText(file) == text) continue;
        if (replaceFile(file, text, 0644) == 0) written.push_back(file);
    }
    return written;
}

ExtensionPlaces extensionPlaces(const std::string& appFolder) {
    std::error_code ec;
    ExtensionPlaces p;
    p.chromiumSystem = fs::is_regular_file(fs::path(chromiumSystemExtension) / "manifest.json", ec);
    p.firefoxSystem = fs::is_regular_file(firefoxSystemExtension, ec);
    const auto beside = fs::path(appFolder) / "browser-extension";
    p.chromiumFolder = p.chromiumSystem ? std::string(chromiumSystemExtension) : (beside / "chromium").string();
    p.firefoxPackage = p.firefoxSystem ? std::string(firefoxSystemExtension)
                                       : (beside / "firefox" / "tab-bridge.xpi").string();
    return p;
}

std::string connectStep(const KnownBrowser& b, const ExtensionPlaces& places, bool running) {
    const std::string name(b.name);
    if ((b.id == "chromium" && places.chromiumSystem) || (b.id == "firefox-esr" && places.firefoxSystem))
        return (running ? "Quit " + name + " and open it again" : "Open " + name) +
               ": it loads Sweeply's extension when it starts.";
    const std::string in = running ? "In " + name + ", open " : "Open " + name + ", then in it open ";
    if (b.family == BrowserFamily::chromium)
        return in + extensionsPage(b.id) + ", turn on Developer mode, choose Load unpacked and pick " +
               places.chromiumFolder + ".";
    return in + "about:debugging, choose This Firefox › Load Temporary Add-on… and pick " + places.firefoxPackage +
           ". " + name + " forgets it when it quits.";
}

BrowserLinkProbe linkProbe(BrowserBridge& bridge, ExtensionPlaces places,
                           std::function<bool(const std::string& id)> running) {
    return [&bridge, places = std::move(places), running = std::move(running)](const std::string& id) {
        if (bridge.connected(id)) return BrowserLink{true, bridge.refusal(id) ? std::string(refusedStep) : ""};
        const auto* b = knownBrowser(id);
        return BrowserLink{false, b ? connectStep(*b, places, !running || running(id)) : std::string()};
    };
}

} // namespace sweeply::BridgeInstall
