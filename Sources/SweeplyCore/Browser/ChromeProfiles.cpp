#include "Browser/ChromeProfiles.hpp"

#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Browser/FirefoxProfileRoots.hpp"
#include "Browser/KnownBrowsers.hpp"

namespace sweeply {

namespace fs = std::filesystem;

ChromeProfiles& ChromeProfiles::shared() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    static ChromeProfiles profiles(QDir::homePath().toStdString(), configHome ? configHome : "");
    return profiles;
}

std::vector<fs::path> ChromeProfiles::localStates(const std::string& browser) const {
    const auto* b = browserStandingFor(browser);
    if (!b) return {};
    if (b->family == BrowserFamily::firefox) {
        std::vector<fs::path> out;
        for (const auto& root : firefoxProfileRoots(home_, configHome_)) out.push_back(fs::path(root) / "profiles.ini");
        return out;
    }
    return {fs::path(browserConfigFolder(*b, home_, configHome_)) / "Local State"};
}

std::optional<fs::path> ChromeProfiles::localState(const std::string& browser) const {
    const auto files = localStates(browser);
    if (files.empty()) return std::nullopt;
    std::error_code ec;
    for (const auto& file : files)
        if (fs::exists(file, ec)) return file;
    return files.back();
}

std::optional<ChromeProfiles::Entry> ChromeProfiles::entry(const std::string& browser) {
    // Firefox's profiles.ini of each of its roots, merged; the newest change decides when to read again.
    std::vector<fs::path> files;
    std::optional<fs::file_time_type> modified;
    for (const auto& file : localStates(browser)) {
        std::error_code ec;
        const auto time = fs::last_write_time(file, ec);
        if (ec) continue;
        files.push_back(file);
        modified = modified ? std::max(*modified, time) : time;
    }
    if (!modified) return std::nullopt;

    // The read and the parse happen under the lock so that two callers never parse the same file at once.
    std::lock_guard guard(lock_);
    if (auto it = cached_.find(browser); it != cached_.end() && it->second.modified == *modified)
        return it->second;
    Entry fresh{*modified, {}, {}};
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        if (!in || !(bytes << in.rdbuf())) continue;
        const auto text = bytes.str();
        if (file.filename() == "profiles.ini") {
            fresh.names.merge(BrowserProfiles::firefoxProfiles(text));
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
