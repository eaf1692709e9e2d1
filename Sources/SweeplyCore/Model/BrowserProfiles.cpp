#include "Model/BrowserProfiles.hpp"

#include <QString>

#include <algorithm>
#include <set>

#include "Base/Json.hpp"

namespace sweeply::BrowserProfiles {

const std::map<std::string, std::string>& marks() {
    static const std::map<std::string, std::string> table{
        {"com.google.Chrome", " - Google Chrome - "},
        {"com.google.Chrome.canary", " - Google Chrome Canary - "},
        {"chromium", " - Chromium - "},
        {"google-chrome", " - Google Chrome - "},
        {"google-chrome-beta", " - Google Chrome Beta - "},
        {"google-chrome-unstable", " - Google Chrome Dev - "},
        {"google-chrome-canary", " - Google Chrome Canary - "},
        {"brave-browser", " - Brave - "},
    };
    return table;
}

std::optional<std::string> suffix(std::string_view title, const std::string& browser) {
    const auto mark = marks().find(browser);
    if (mark == marks().end()) return std::nullopt;
    const auto at = title.rfind(mark->second);
    if (at == std::string_view::npos) return std::nullopt;
    const auto rest = title.substr(at + mark->second.size());
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

namespace {

// The file is the browser's and can be anything; a profile list is far smaller than this.
constexpr std::size_t maxLocalStateBytes = 16 * 1024 * 1024;

template <class Rule> Names readInfoCache(std::string_view bytes, Rule rule) {
    Names out;
    if (bytes.size() > maxLocalStateBytes) return out;
    const auto root = parseJson(bytes);
    if (!root || !root->is_object()) return out;
    const auto profile = root->find("profile");
    if (profile == root->end() || !profile->is_object()) return out;
    const auto cache = profile->find("info_cache");
    if (cache == profile->end() || !cache->is_object()) return out;
    for (const auto& [dir, value] : cache->items())
        if (auto v = rule(value)) out.emplace(dir, std::move(*v));
    return out;
}

std::optional<std::string> nonEmptyString(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

Names infoCache(std::string_view bytes) {
    return readInfoCache(bytes, [](const Json& v) -> std::optional<std::string> {
        if (!v.is_object()) return std::nullopt;
        const auto name = v.find("name");
        if (name == v.end() || !name->is_string()) return std::nullopt;
        return name->get<std::string>();
    });
}

Names givenNames(std::string_view bytes) {
    return readInfoCache(bytes, [](const Json& v) -> std::optional<std::string> {
        if (!v.is_object()) return std::nullopt;
        auto given = nonEmptyString(v, "gaia_given_name");
        if (!given) given = nonEmptyString(v, "gaia_name");
        if (!given) return std::nullopt;
        std::string name;
        if (auto it = v.find("name"); it != v.end() && it->is_string()) name = it->get<std::string>();
        if (auto it = v.find("is_using_default_name"); it != v.end() && it->is_boolean() && it->get<bool>())
            return given;
        if (QString::fromStdString(name).compare(QString::fromStdString(*given), Qt::CaseInsensitive) == 0)
            return given;
        return std::nullopt;
    });
}

Names firefoxProfiles(std::string_view ini) {
    Names out;
    if (ini.size() > maxLocalStateBytes) return out;
    std::optional<std::string> path, name;
    bool inProfile = false;
    const auto flush = [&] {
        if (inProfile && path && name && !path->empty()) out.insert_or_assign(*path, *name);
        path.reset();
        name.reset();
    };
    while (!ini.empty()) {
        const auto end = std::min(ini.find('\n'), ini.size());
        std::string_view line = ini.substr(0, end);
        ini.remove_prefix(std::min(end + 1, ini.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            flush();
            inProfile = line.starts_with("[Profile") && line.ends_with("]");
            continue;
        }
        const auto eq = line.find('=');
        if (!inProfile || eq == std::string_view::npos) continue;
        const auto key = line.substr(0, eq);
        const auto value = std::string(line.substr(eq + 1));
        if (key == "Name") name = value;
        if (key == "Path") path = value;
    }
    flush();
    return out;
}

std::optional<BrowserProfile> profile(const std::string& suffix, const Names& names, const Names& given) {
    std::set<std::string> dirs;
    for (const auto& [dir, name] : names)
        if (!name.empty() && (name == suffix || suffix.ends_with(" (" + name + ")"))) dirs.insert(dir);
    for (const auto& [dir, g] : given)
        if (g == suffix) dirs.insert(dir);
    if (dirs.size() != 1) return std::nullopt;
    const auto& dir = *dirs.begin();
    if (auto g = given.find(dir); g != given.end() && g->second == suffix) return BrowserProfile{dir, suffix};
    const auto n = names.find(dir);
    return BrowserProfile{dir, n != names.end() ? n->second : suffix};
}

std::vector<BrowserTab> tagged(const std::vector<BrowserTab>& tabs, const std::vector<WindowInfo>& windows,
                               const std::map<std::uint32_t, BrowserWindow>& matched,
                               const std::map<std::string, Names>& caches,
                               const std::map<std::string, Names>& given) {
    std::map<std::uint32_t, const std::string*> titles;
    for (const auto& w : windows) titles.try_emplace(w.id, &w.title);
    static const Names empty;
    std::map<std::string, BrowserProfile> found;
    for (const auto& [number, b] : matched) {
        const auto title = titles.find(number);
        if (title == titles.end()) continue;
        const auto c = caches.find(b.browser);
        const Names& names = c != caches.end() ? c->second : empty;
        std::optional<BrowserProfile> p;
        if (const auto s = suffix(*title->second, b.browser)) {
            const auto g = given.find(b.browser);
            p = profile(*s, names, g != given.end() ? g->second : empty);
        } else if (marks().contains(b.browser) && names.size() == 1) {
            // No profile in the title: a browser with a single profile can only mean that one.
            p = BrowserProfile{names.begin()->first, names.begin()->second};
        }
        if (p) found.insert_or_assign(browserWindowKey(b.browser, b.windowID), *p);
    }
    std::vector<BrowserTab> out = tabs;
    for (auto& t : out) {
        const auto p = found.find(browserWindowKey(t.browser, t.windowID));
        t.profile = p != found.end() ? std::optional(p->second) : std::nullopt;
    }
    return out;
}

} // namespace sweeply::BrowserProfiles
