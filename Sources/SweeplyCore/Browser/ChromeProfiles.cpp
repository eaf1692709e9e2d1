#include "Browser/ChromeProfiles.hpp"

#include <QDir>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Browser/KnownBrowsers.hpp"

namespace sweeply {

namespace fs = std::filesystem;

ChromeProfiles& ChromeProfiles::shared() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    static ChromeProfiles profiles(QDir::homePath().toStdString(), configHome ? configHome : "");
    return profiles;
}

std::optional<fs::path> ChromeProfiles::localState(const std::string& browser) const {
    const auto* b = browserStandingFor(browser);
    if (!b) return std::nullopt;
    const fs::path folder = browserConfigFolder(*b, home_, configHome_);
    return folder / (b->family == BrowserFamily::firefox ? "profiles.ini" : "Local State");
}

std::optional<ChromeProfiles::Entry> ChromeProfiles::entry(const std::string& browser) {
    const auto file = localState(browser);
    if (!file) return std::nullopt;
    std::error_code ec;
    const auto modified = fs::last_write_time(*file, ec);
    if (ec) return std::nullopt;

    // The read and the parse happen under the lock so that two callers never parse the same file at once.
    std::lock_guard guard(lock_);
    if (auto it = cached_.find(browser); it != cached_.end() && it->second.modified == modified)
        return it->second;
    Entry fresh{modified, {}, {}};
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream bytes;
    if (in && (bytes << in.rdbuf())) {
        const auto text = bytes.str();
        if (file->filename() == "profiles.ini") {
            fresh.names = BrowserProfiles::firefoxProfiles(text);
        } else {
            fresh.names = BrowserProfiles::infoCache(text);
            fresh.given = BrowserProfiles::givenNames(text);
        }
    }
    cached_.insert_or_assign(browser, fresh);
    return fresh;
}

std::map<std::string, ChromeProfiles::Names>
ChromeProfiles::caches(const std::vector<std::string>& browsers) {
    std::map<std::string, Names> out;
    for (const auto& b : browsers)
        if (!out.contains(b)) out.emplace(b, entry(b).value_or(Entry{}).names);
    return out;
}

std::map<std::string, ChromeProfiles::Names>
ChromeProfiles::givenCaches(const std::vector<std::string>& browsers) {
    std::map<std::string, Names> out;
    for (const auto& b : browsers)
        if (!out.contains(b)) out.emplace(b, entry(b).value_or(Entry{}).given);
    return out;
}

} // namespace sweeply
