#include "Panes/Windows/ReopenTabs.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "Browser/KnownBrowsers.hpp"
#include "Kit/Selection.hpp"
#include "DesktopEntries.hpp"

namespace sweeply {

namespace BrowserTabsSection {

const std::set<std::string>& profileBrowsers() {
    static const std::set<std::string> ids = [] {
        std::set<std::string> out{"com.google.Chrome", "com.google.Chrome.canary"};
        for (const auto& b : knownBrowsers())
            if (b.family == BrowserFamily::chromium) out.emplace(b.id);
        return out;
    }();
    return ids;
}

std::optional<QUrl> webURL(const ClosedTab& tab) {
    const QUrl url(QString::fromStdString(tab.url), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    // Only web and file addresses: anything else (a browser's own pages, scripts, a value that is no
    // URL at all) is never handed to a program. Each passes as "scheme:…", so never as a switch.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file"))
        return std::nullopt;
    return url;
}

std::optional<std::vector<std::string>> launchPlan(const std::vector<std::string>& urls,
                                                   const std::optional<BrowserProfile>& profile,
                                                   const BrowserProfiles::Names& known, bool newWindow) {
    const bool window = newWindow && urls.size() >= 2;
    std::vector<std::string> args;
    if (profile && known.contains(profile->directory))
        args.push_back("--profile-directory=" + profile->directory);
    else if (!window)
        return std::nullopt;
    if (window) args.push_back("--new-window");
    args.insert(args.end(), urls.begin(), urls.end());
    return args;
}

namespace {
std::string absolute(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }
} // namespace

int handOver(const std::vector<ClosedTab>& tabs, bool newWindow, const ReopenWorkspace& ws) {
    std::vector<std::pair<const ClosedTab*, std::string>> pairs;
    for (const auto& t : tabs)
        if (auto url = webURL(t)) pairs.emplace_back(&t, absolute(*url));
    if (pairs.empty()) return 0;

    const ClosedTab& first = *pairs.front().first;
    if (profileBrowsers().contains(first.browser)) {
        std::vector<std::string> urls;
        for (const auto& p : pairs) urls.push_back(p.second);
        const auto known = ws.knownProfiles ? ws.knownProfiles(first.browser) : BrowserProfiles::Names{};
        if (auto args = launchPlan(urls, first.profile, known, newWindow)) {
            // A launch that could not start counts nothing; the addresses then go one by one.
            if (auto app = ws.application(first.browser); app && ws.launch(*app, *args)) return int(pairs.size());
        }
    }

    // Firefox opens addresses handed over together in a window of its own (one alone would go into the
    // window in front), so a window's tabs go in one start.
    if (const auto* b = knownBrowser(first.browser); b && b->family == BrowserFamily::firefox && newWindow &&
                                                     pairs.size() >= 2) {
        std::vector<std::string> urls;
        for (const auto& p : pairs) urls.push_back(p.second);
        if (auto app = ws.application(first.browser); app && ws.launch(*app, urls)) return int(pairs.size());
    }

    std::map<std::string, std::optional<std::string>> apps;
    std::optional<std::optional<std::string>> fallback;
    int count = 0;
    for (const auto& [tab, url] : pairs) {
        auto it = apps.find(tab->browser);
        if (it == apps.end()) it = apps.emplace(tab->browser, ws.application(tab->browser)).first;
        std::optional<std::string> program = it->second;
        if (!program) {
            // The desktop's web handler takes web addresses only; a local file waits for its own browser.
            if (url.rfind("file:", 0) == 0) continue;
            if (!fallback) fallback = ws.defaultBrowser ? ws.defaultBrowser() : std::nullopt;
            program = *fallback;
        }
        if (program && ws.launch(*program, {url})) ++count;
    }
    return count;
}

} // namespace BrowserTabsSection

namespace ClosedTabsSection {

std::vector<std::vector<ClosedTab>> batches(const std::vector<ClosedTab>& tabs) {
    std::map<std::string, int> counts;
    for (const auto& t : tabs)
        if (t.group) ++counts[*t.group];
    std::vector<std::vector<ClosedTab>> out;
    std::set<std::string> started;
    for (const auto& t : tabs) {
        if (!t.group || counts[*t.group] < 2) {
            out.push_back({t});
            continue;
        }
        if (!started.insert(*t.group).second) continue;
        std::vector<ClosedTab> batch;
        for (const auto& u : tabs)
            if (u.group == t.group) batch.push_back(u);
        out.push_back(std::move(batch));
    }
    return out;
}

Report restore(const std::vector<ClosedTab>& picks, const ReopenWorkspace& ws) {
    // Picks come newest first; the oldest entry opens first, a window's tabs in logged order.
    const std::vector<ClosedTab> oldestFirst(picks.rbegin(), picks.rend());
    int sum = 0;
    for (const auto& batch : batches(oldestFirst)) {
        if (batch.size() >= 2)
            sum += BrowserTabsSection::handOver(batch, true, ws);
        else if (BrowserTabsSection::handOver(batch, false, ws) == 1)
            sum += 1;
    }
    const auto total = std::int64_t(picks.size());
    if (sum == total) return {"Restored " + plural(sum, "tab"), false};
    return {"Restored " + std::to_string(sum) + " of " + plural(total, "tab") + "; no browser could open the rest",
            true};
}

Report restoreWindow(const std::vector<ClosedTab>& tabs, const ReopenWorkspace& ws) {
    const int n = BrowserTabsSection::handOver(tabs, true, ws);
    if (n > 0) return {"Restored " + plural(n, "tab"), false};
    return {"No browser could open these tabs", true};
}

Report restoreTab(const ClosedTab& tab, const ReopenWorkspace& ws) {
    if (BrowserTabsSection::handOver({tab}, false, ws) == 1) return {"Restored 1 tab", false};
    return {"No browser could open this tab", true};
}

} // namespace ClosedTabsSection

namespace Reopen {

std::vector<std::string> programIDs(const std::string& browser) {
    if (browser == "com.google.Chrome")
        return {"google-chrome", "com.google.Chrome", "chromium", "chromium-browser"};
    if (browser == "com.google.Chrome.canary") return {"google-chrome-canary", "google-chrome-unstable"};
    // A browser of the table is known by its desktop entry's id. Any other id (a browser of another
    // system, or a record that is only a file in the user's folder) starts nothing: its web addresses go to
    // the default browser.
    if (knownBrowser(browser)) return {browser};
    return {};
}

std::optional<std::string> profileFolder(const std::string& entryID) {
    constexpr std::string_view dotConfig = ".config/";
    if (const auto* b = knownBrowser(entryID))
        return b->family == BrowserFamily::chromium && b->configFolder.starts_with(dotConfig)
                   ? std::optional(std::string(b->configFolder.substr(dotConfig.size())))
                   : std::nullopt;
    // Entry ids outside the table: stored ids and Ubuntu's older Chromium entry.
    static const std::map<std::string, std::string> folders{
        {"com.google.Chrome", "google-chrome"},
        {"com.google.Chrome.canary", "google-chrome-canary"},
        {"chromium-browser", "chromium"},
    };
    if (auto it = folders.find(entryID); it != folders.end()) return it->second;
    return std::nullopt;
}

std::vector<std::string> defaultHandlers(const std::string& list, const std::string& mime) {
    std::vector<std::string> out;
    std::istringstream in(list);
    std::string line;
    bool inDefaults = false;
    const auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(" \t\r");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inDefaults = line == "[Default Applications]";
            continue;
        }
        if (!inDefaults) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != mime) continue;
        std::istringstream ids(line.substr(eq + 1));
        for (std::string id; std::getline(ids, id, ';');) {
            id = trim(id);
            if (id.size() > 8 && id.ends_with(".desktop")) out.push_back(id.substr(0, id.size() - 8));
        }
    }
    return out;
}

} // namespace Reopen

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::vector<std::string> splitPaths(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string p; std::getline(in, p, ':');)
        if (!p.empty()) out.push_back(p);
    return out;
}

// The desktop entries, read once per workspace on first use.
struct Desktop {
    std::string home;
    std::unique_ptr<AppIdentity> identity;

    const AppIdentity& apps() {
        if (!identity) identity = std::make_unique<AppIdentity>(AppIdentity::load(home));
        return *identity;
    }
    std::optional<std::string> program(const std::string& entryID) {
        const auto* entry = apps().entryWithID(entryID);
        if (!entry || !entry->exec || entry->exec->empty()) return std::nullopt;
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(*entry->exec));
        if (found.isEmpty()) return std::nullopt;
        return found.toStdString();
    }
    // The first installed program standing in for the browser, with its entry id. A known browser
    // without its entry is started by its own binary: launchers stand last in the table and are tried
    // first, as they set up the browser's environment.
    std::optional<std::pair<std::string, std::string>> resolve(const std::string& browser) {
        for (const auto& id : Reopen::programIDs(browser))
            if (auto p = program(id)) return std::pair{id, *p};
        for (const auto& id : Reopen::programIDs(browser))
            if (const auto* b = knownBrowser(id))
                for (auto bin = b->binaries.rbegin(); bin != b->binaries.rend(); ++bin)
                    if (::access(std::string(*bin).c_str(), X_OK) == 0) return std::pair{id, std::string(*bin)};
        return std::nullopt;
    }
    std::string configHome() const { return envOr("XDG_CONFIG_HOME", home + "/.config"); }
    std::optional<std::string> defaultBrowser() {
        std::vector<std::string> lists{configHome() + "/mimeapps.list"};
        for (const auto& d : splitPaths(envOr("XDG_CONFIG_DIRS", "/etc/xdg"))) lists.push_back(d + "/mimeapps.list");
        std::vector<std::string> data{envOr("XDG_DATA_HOME", home + "/.local/share")};
        for (const auto& d : splitPaths(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))) data.push_back(d);
        for (const auto& d : data) {
            lists.push_back(d + "/applications/mimeapps.list");
            lists.push_back(d + "/applications/defaults.list");
        }
        for (const auto& file : lists)
            for (const auto& id : Reopen::defaultHandlers(readText(file), "x-scheme-handler/https"))
                if (auto p = program(id)) return p;
        return std::nullopt;
    }
};

} // namespace

ReopenWorkspace ReopenWorkspace::desktop(const std::string& home) {
    auto d = std::make_shared<Desktop>();
    d->home = home;
    ReopenWorkspace ws;
    ws.application = [d](const std::string& browser) -> std::optional<std::string> {
        if (auto r = d->resolve(browser)) return r->second;
        return std::nullopt;
    };
    ws.defaultBrowser = [d] { return d->defaultBrowser(); };
    ws.knownProfiles = [d](const std::string& browser) {
        const auto r = d->resolve(browser);
        const auto folder = r ? Reopen::profileFolder(r->first) : std::nullopt;
        if (!folder) return BrowserProfiles::Names{};
        return BrowserProfiles::infoCache(readText(d->configHome() + "/" + *folder + "/Local State"));
    };
    ws.launch = [](const std::string& program, const std::vector<std::string>& args) {
        QStringList list;
        for (const auto& a : args) list << QString::fromStdString(a);
        return QProcess::startDetached(QString::fromStdString(program), list);
    };
    return ws;
}

} // namespace sweeply
