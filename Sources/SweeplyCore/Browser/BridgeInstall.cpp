#include "Browser/BridgeInstall.hpp"
#include "Base/FileReplace.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/BrowserBridge.hpp"
#include "Browser/FirefoxProfileRoots.hpp"
#include "Model/Store.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

namespace sweeply::BridgeInstall {

namespace fs = std::filesystem;

namespace {

// The manifest as it is: a link or anything but a small regular file reads as nothing, so it is
// replaced, never followed.
std::string readText(const fs::path& p, std::size_t limit = 65536) {
    return Store::readChecked(p, limit).value_or("");
}

// A browser's profile files run to a few megabytes at most; anything larger is not one.
constexpr std::size_t profileFileLimit = 64u << 20;

} // namespace

std::string extensionsPage(const KnownBrowser& b) {
    if (b.family == BrowserFamily::firefox) return "about:addons";
    if (b.id.starts_with("brave")) return "brave://extensions";
    if (b.id.starts_with("microsoft-edge")) return "edge://extensions";
    if (b.id.starts_with("vivaldi")) return "vivaldi://extensions";
    return "chrome://extensions";
}

std::optional<bool> turnedOffIn(BrowserFamily family, std::string_view text) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    if (family == BrowserFamily::firefox) {
        const auto addons = doc.find("addons");
        if (addons == doc.end() || !addons->is_array()) return std::nullopt;
        for (const auto& a : *addons) {
            if (!a.is_object()) continue;
            const auto id = a.find("id");
            if (id == a.end() || !id->is_string() ||
                id->get_ref<const std::string&>() != BridgeWire::firefoxExtensionID)
                continue;
            const auto user = a.find("userDisabled");
            return user != a.end() && user->is_boolean() && user->get<bool>();
        }
        return std::nullopt;
    }
    const auto ext = doc.find("extensions");
    if (ext == doc.end() || !ext->is_object()) return std::nullopt;
    const auto settings = ext->find("settings");
    if (settings == ext->end() || !settings->is_object()) return std::nullopt;
    const auto mine = settings->find(std::string(BridgeWire::chromiumExtensionID));
    if (mine == settings->end() || !mine->is_object()) return std::nullopt;
    // Current releases keep a list of reasons, older ones a bit mask beside "state" (0 = off).
    if (const auto reasons = mine->find("disable_reasons"); reasons != mine->end()) {
        if (reasons->is_array() && !reasons->empty()) return true;
        if (reasons->is_number_integer() && reasons->get<std::int64_t>() != 0) return true;
    }
    if (const auto state = mine->find("state"); state != mine->end() && state->is_number_integer())
        return state->get<std::int64_t>() == 0;
    return false;
}

std::vector<fs::path> extensionStateFiles(const KnownBrowser& b, const std::string& home,
                                          const std::string& configHome) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (b.family == BrowserFamily::firefox) {
        for (const auto& root : firefoxProfileRoots(home, configHome)) {
            const auto ini = readText(fs::path(root) / "profiles.ini", profileFileLimit);
            for (const auto& folder : firefoxProfileFolders(root, ini))
                out.push_back(fs::path(folder) / "extensions.json");
        }
        return out;
    }
    // Profiles are "Default" and "Profile N"; the guest and system profiles hold no user's extensions.
    const fs::path data(browserConfigFolder(b, home, configHome));
    std::vector<fs::path> profiles;
    for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name == "Default" || name.starts_with("Profile ")) profiles.push_back(it->path());
    }
    std::sort(profiles.begin(), profiles.end());
    for (const auto& p : profiles) {
        out.push_back(p / "Preferences");
        out.push_back(p / "Secure Preferences");
    }
    return out;
}

std::function<bool(const std::string& id)> turnedOffReader(std::string home, std::string configHome) {
    struct Seen {
        fs::file_time_type modified;
        std::uintmax_t size = 0;
        std::optional<bool> off;
    };
    auto seen = std::make_shared<std::map<fs::path, Seen>>();
    return [home = std::move(home), configHome = std::move(configHome), seen](const std::string& id) {
        const auto* b = knownBrowser(id);
        if (!b) return false;
        bool off = false;
        for (const auto& file : extensionStateFiles(*b, home, configHome)) {
            std::error_code ec;
            const auto modified = fs::last_write_time(file, ec);
            const auto size = ec ? 0 : fs::file_size(file, ec);
            if (ec) {
                seen->erase(file);
                continue;
            }
            auto it = seen->find(file);
            if (it == seen->end() || it->second.modified != modified || it->second.size != size)
                it = seen->insert_or_assign(
                             file,
                             Seen{modified, size, turnedOffIn(b->family, readText(file, profileFileLimit))})
                         .first;
            off = off || it->second.off.value_or(false);
        }
        return off;
    };
}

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
    const auto name = std::string(BridgeWire::hostName) + ".json";
    for (const auto& [family, folder] : userManifestFolders(installed, home, configHome)) {
        // The folder is the browser's, which the user may keep elsewhere through a link: followed only to
        // a folder of the user's that others cannot write, else replaced by a real one before writing.
        const int dir = openOwnFolder(folder, 0755, LinkAtFolder::followIfOwn);
        if (dir < 0) continue;
        const auto text = hostManifest(family, hostPath);
        if (readSmallFileAt(dir, name, 65536) != text && replaceFileAt(dir, name, text, 0644) == 0)
            written.push_back(folder / name);
        ::close(dir);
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

std::function<bool(const std::string& id)> runningReader(std::string procRoot) {
    struct Scan {
        std::chrono::steady_clock::time_point at;
        std::set<std::string> ids;
    };
    auto last = std::make_shared<std::optional<Scan>>();
    return [procRoot = std::move(procRoot), last](const std::string& id) {
        const auto now = std::chrono::steady_clock::now();
        if (!*last || now - (*last)->at > std::chrono::milliseconds(500)) {
            Scan scan{now, {}};
            std::error_code ec;
            for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
                const auto name = it->path().filename().string();
                if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::error_code linkError;
                const auto exe =
                    fs::read_symlink(it->path() / "exe", linkError); // others' processes: unreadable
                if (linkError) continue;
                if (const auto* b = browserForExecutable(exe.string())) scan.ids.emplace(b->id);
            }
            *last = std::move(scan);
        }
        return (*last)->ids.contains(id);
    };
}

std::string connectStep(const KnownBrowser& b, const ExtensionPlaces& places, bool running, bool turnedOff) {
    const std::string name(b.name);
    if (turnedOff)
        return (running ? "Turn on Sweeply's extension in "
                        : "Open " + name + ", then turn on Sweeply's extension in ") +
               extensionsPage(b) + ".";
    if ((b.id == "chromium" && places.chromiumSystem) || (b.id == "firefox-esr" && places.firefoxSystem))
        return (running ? "Quit " + name + " and open it again" : "Open " + name) +
               ": it loads Sweeply's extension when it starts.";
    const std::string in = running ? "In " + name + ", open " : "Open " + name + ", then in it open ";
    if (b.family == BrowserFamily::chromium)
        return in + extensionsPage(b) + ", turn on Developer mode, choose Load unpacked and pick " +
               places.chromiumFolder + ".";
    return in + "about:debugging, choose This Firefox › Load Temporary Add-on… and pick " + places.firefoxPackage +
           ". " + name + " forgets it when it quits.";
}

BrowserLinkProbe linkProbe(BrowserBridge& bridge, ExtensionPlaces places,
                           std::function<bool(const std::string& id)> running,
                           std::function<bool(const std::string& id)> turnedOff) {
    return [&bridge, places = std::move(places), running = std::move(running),
            turnedOff = std::move(turnedOff)](const std::string& id) {
        if (bridge.connected(id))
            return BrowserLink{true, bridge.refusal(id) ? std::string(refusedStep) : ""};
        const auto* b = knownBrowser(id);
        if (!b) return BrowserLink{false, {}};
        const bool off = turnedOff && turnedOff(id);
        return BrowserLink{false, connectStep(*b, places, !running || running(id), off), off};
    };
}

} // namespace sweeply::BridgeInstall
