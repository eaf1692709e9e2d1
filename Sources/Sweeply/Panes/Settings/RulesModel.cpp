#include "Panes/Settings/RulesModel.hpp"


#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "Browser/KnownBrowsers.hpp"
#include "Disk/DiskPaths.hpp"
#include "Kit/Selection.hpp"
#include "Panes/Overview/OverviewTexts.hpp"

namespace sweeply::Rules {

namespace fs = std::filesystem;

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The path with every link resolved, or absent when some part of it is missing or unreadable.
std::optional<std::string> real(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

bool isFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode); // a link is judged by its target
}

// Inside, or the same as, the folder; compared in the lower-cased normalized form.
bool withinFolder(const std::string& path, const std::string& folder) {
    const auto p = DiskPaths::normalized(path);
    const auto f = DiskPaths::normalized(folder);
    return p == f || startsWith(p, f + "/");
}

} // namespace

RulesTab storedTab(std::string_view stored) {
    return parseRulesTab(stored).value_or(RulesTab::schedule);
}

std::vector<std::int64_t> intervals(std::int64_t current) {
    std::vector<std::int64_t> out{5, 15, 30, 60};
    // A stored interval the reader accepts but the list lacks is kept and shown, in its place.
    if (current > 0 && std::find(out.begin(), out.end(), current) == out.end())
        out.insert(std::upper_bound(out.begin(), out.end(), current), current);
    return out;
}

std::string intervalLabel(std::int64_t minutes) {
    return plural(minutes, "minute");
}

std::string browserName(const std::string& id) {
    return browserDisplayName(id);
}

WindowSourceText windowSource(SessionKind kind, const std::optional<std::string>& unseen) {
    const char* source = "";
    switch (kind) {
    case SessionKind::x11: source = "Windows are read from the X display."; break;
    case SessionKind::sway: source = "Windows are read through Sway's IPC socket."; break;
    case SessionKind::gnome:
        source = "Windows are read through Sweeply's GNOME Shell extension, which Sweeply installs and turns on; "
                 "GNOME loads a new extension at the next login on Wayland.";
        break;
    case SessionKind::kde:
    case SessionKind::otherWayland:
        source = "Sweeply cannot read this desktop's Wayland windows; X programs are read through XWayland.";
        break;
    }
    return WindowSourceText{source, unseen};
}

std::vector<std::string> withBrowser(std::vector<std::string> browsers, const std::string& id, bool on) {
    std::erase(browsers, id);
    if (on) browsers.push_back(id);
    return browsers;
}

std::vector<BrowserRow> browserRows(const std::vector<std::string>& installed, const std::vector<std::string>& enabled,
                                    const BrowserLinkProbe& link) {
    std::vector<BrowserRow> out;
    for (const auto& id : installed) {
        if (std::any_of(out.begin(), out.end(), [&](const BrowserRow& r) { return r.id == id; })) continue;
        const BrowserLink l = link ? link(id) : BrowserLink{};
        out.push_back({.id = id,
                       .label = "Close idle tabs in " + browserName(id),
                       .on = std::find(enabled.begin(), enabled.end(), id) != enabled.end(),
                       .connected = l.connected,
                       .status = l.connected ? "Connected" : "Not connected",
                       .step = l.step});
    }
    return out;
}

std::string learningValue(bool learning, Date until) {
    if (!learning) return "over";
    return "until " + Overview::shortDateTime(until); // written as the Overview writes it
}

std::string standardized(std::string_view path) {
    fs::path p{std::string(path)};
    if (p.is_relative()) {
        std::error_code ec;
        p = fs::current_path(ec) / p;
    }
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

RootAdd addRoot(const std::string& path, const std::string& givenHome, const std::vector<std::string>& roots) {
    std::string home = givenHome;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const std::string candidate = standardized(path);

    // Where the folder really is. A missing folder has no real path; it is judged as written and then
    // refused below for not existing.
    const auto realCandidate = real(candidate);
    const std::string realHome = real(home).value_or(home);
    const bool inside = realCandidate ? startsWith(*realCandidate, realHome + "/")
                                      : startsWith(candidate, home + "/");
    if (!inside) return {.error = "Choose a folder inside your home folder."};
    // The folders where programs keep their own data, settings and caches.
    for (const char* data : {".local", ".config", ".cache"}) {
        const std::string folder = home + "/" + data;
        const std::string realFolder = real(folder).value_or(realHome + "/" + data);
        if (withinFolder(candidate, folder) || withinFolder(realCandidate.value_or(candidate), realFolder))
            return {.error = "~/" + std::string(data) + " holds app data, not projects."};
    }
    if (!isFolder(candidate)) return {.error = "That folder does not exist."};

    // Stored as chosen below home; when the choice went through the real home (home itself is a link),
    // as it lies below the real one.
    const std::string stored = startsWith(candidate, home + "/") ? "~" + candidate.substr(home.size())
                                                                 : "~" + realCandidate->substr(realHome.size());
    const auto key = DiskPaths::normalized(DiskPaths::expand(stored, home));
    for (const auto& r : roots)
        if (DiskPaths::normalized(DiskPaths::expand(r, home)) == key) return {.error = "That folder is already listed."};
    return {.stored = stored};
}

std::vector<std::string> without(std::vector<std::string> list, std::size_t index, const std::string& value) {
    if (index < list.size() && list[index] == value) {
        list.erase(list.begin() + std::ptrdiff_t(index));
        return list;
    }
    if (const auto it = std::find(list.begin(), list.end(), value); it != list.end()) list.erase(it);
    return list;
}

std::string kindText(KeepKind k) {
    switch (k) {
    case KeepKind::app: return "App";
    case KeepKind::process: return "Process";
    case KeepKind::site: return "Site";
    case KeepKind::path: return "Path";
    }
    return {};
}

std::vector<std::string>& listOf(Allowlist& a, KeepKind k) {
    switch (k) {
    case KeepKind::app: return a.apps;
    case KeepKind::process: return a.processes;
    case KeepKind::site: return a.sites;
    case KeepKind::path: break;
    }
    return a.paths;
}

const std::vector<std::string>& listOf(const Allowlist& a, KeepKind k) {
    return listOf(const_cast<Allowlist&>(a), k);
}

std::vector<AllowEntry> entries(const Allowlist& a) {
    std::vector<AllowEntry> out;
    for (const auto k : {KeepKind::app, KeepKind::process, KeepKind::site, KeepKind::path})
        for (const auto& v : listOf(a, k)) out.push_back({k, v});
    return out;
}

Allowlist withoutPicks(Allowlist a, const std::unordered_set<AllowEntry>& picks) {
    for (const auto k : {KeepKind::app, KeepKind::process, KeepKind::site, KeepKind::path})
        std::erase_if(listOf(a, k), [&](const std::string& v) { return picks.contains({k, v}); });
    return a;
}

std::unordered_set<AllowEntry> trimmed(const std::unordered_set<AllowEntry>& picks, const std::vector<AllowEntry>& rows) {
    std::unordered_set<AllowEntry> out;
    for (const auto& r : rows)
        if (picks.contains(r)) out.insert(r);
    return out;
}

bool anyPath(const std::unordered_set<AllowEntry>& picks) {
    return std::any_of(picks.begin(), picks.end(), [](const AllowEntry& e) { return e.kind == KeepKind::path; });
}

std::string removedText(std::size_t n) {
    return "Removed " + std::to_string(n) + (n == 1 ? " entry" : " entries") + " from the allowlist";
}

PathAdd checkPath(const std::string& path, const std::string& givenHome, const std::vector<std::string>& stored) {
    std::string home = givenHome;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const std::string full = standardized(path);
    const std::string entry = startsWith(full, home + "/") ? "~" + full.substr(home.size()) : full;
    struct stat st{};
    // An item that cannot be examined for lack of permission is there all the same.
    if (::lstat(full.c_str(), &st) != 0 && errno != EACCES && errno != EPERM)
        return {.error = "No file or folder at " + entry + "."};
    const auto key = DiskPaths::normalized(full);
    for (const auto& s : stored)
        if (DiskPaths::normalized(DiskPaths::expand(s, home)) == key) return {.error = entry + " is already listed."};
    return {.entry = entry};
}

std::string savedText(const std::string& text, bool saved) {
    if (saved) return text;
    return text + (text.empty() || text.back() == '.' ? " " : ". ") + notSaved;
}

} // namespace sweeply::Rules
