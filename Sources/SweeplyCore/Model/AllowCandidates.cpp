#include "Model/AllowCandidates.hpp"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Model/Guards.hpp"

namespace sweeply::AllowCandidates {

namespace {

// The order a file browser sorts names in: letter case ignored, digit runs by value.
QCollator titleCollator() {
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QStringLiteral("en_US"));
    QCollator c(locale);
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

std::vector<AllowCandidate> byTitle(const std::map<std::string, AllowCandidate>& candidates) {
    struct Keyed {
        QString title;
        std::u32string value; // canonically normalised code points break ties
        const AllowCandidate* candidate;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(candidates.size());
    for (const auto& [value, c] : candidates)
        keyed.push_back(
            {QString::fromStdString(c.title),
             QString::fromStdString(c.value).normalized(QString::NormalizationForm_C).toStdU32String(), &c});
    const QCollator collator = titleCollator();
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const int order = collator.compare(a.title, b.title);
        return order != 0 ? order < 0 : a.value < b.value;
    });
    std::vector<AllowCandidate> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(*k.candidate);
    return out;
}

bool holds(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// sharedCount for every key at once: each process counts once under its name and its path.
std::unordered_map<std::string, std::int64_t> sharedCounts(const Snapshot& s) {
    std::unordered_map<std::string, std::int64_t> counts;
    for (const auto& p : s.procs) {
        if (p.uid != s.me) continue;
        ++counts[p.name];
        if (!p.path.empty() && p.path != p.name) ++counts[p.path];
    }
    return counts;
}

} // namespace

std::int64_t sharedCount(const std::string& key, const Snapshot& s) {
    std::int64_t n = 0;
    for (const auto& p : s.procs)
        if (p.uid == s.me && (p.name == key || (!p.path.empty() && p.path == key))) ++n;
    return n;
}

std::vector<AllowCandidate> apps(const Snapshot* s, const std::vector<InstalledApp>& installed,
                                 const Allowlist& allowlist) {
    std::map<std::string, AllowCandidate> byValue;
    for (const auto& app : installed) {
        const std::string value = app.bundleID.value_or(app.name);
        if (byValue.contains(value)) continue;
        const bool kept = holds(allowlist.apps, value) || holds(allowlist.apps, app.name);
        byValue.emplace(value, AllowCandidate{value, app.name, "installed", app.path, kept, std::nullopt});
    }
    if (s)
        for (const auto& app : s->apps) {
            if (app.policy != AppPolicy::regular) continue;
            const std::string value = app.bundleID.value_or(app.name);
            auto icon = app.bundlePath;
            if (!icon)
                if (auto it = byValue.find(value); it != byValue.end()) icon = it->second.iconPath;
            byValue.insert_or_assign(
                value, AllowCandidate{value, app.name, "running", icon, allowlist.has(app), std::nullopt});
        }
    return byTitle(byValue);
}

std::vector<AllowCandidate> processes(const Snapshot& s, const Allowlist& allowlist) {
    std::unordered_set<std::int32_t> regular;
    for (const auto& a : s.apps)
        if (a.policy == AppPolicy::regular) regular.insert(a.pid);
    // A process started from a shell on the same terminal is offered; the shell itself is not.
    std::set<std::tuple<std::int32_t, std::string, std::uint32_t>> onTerminal;
    for (const auto& p : s.procs)
        if (p.tty) onTerminal.emplace(p.pid, *p.tty, p.uid);
    const auto counts = sharedCounts(s);
    const Allowlist nothing;

    std::map<std::string, AllowCandidate> byValue;
    for (const auto& p : s.procs) {
        if (p.uid != s.me || regular.contains(p.pid)) continue;
        if (Guards::block(p, s, nothing, false)) continue;
        if (p.tty && !onTerminal.contains({p.ppid, *p.tty, p.uid})) continue;
        if (byValue.contains(p.path)) continue;
        const auto n = counts.contains(p.path) ? counts.at(p.path) : 0;
        std::optional<std::string> warning;
        if (n >= 2) warning = "Keeps all " + std::to_string(n) + " " + p.name + " processes, now and later.";
        byValue.emplace(p.path, AllowCandidate{p.path, p.name, p.path, p.path, allowlist.has(p), warning});
    }
    return byTitle(byValue);
}

std::vector<AllowCandidate> sites(const Snapshot& s, const Allowlist& allowlist) {
    std::map<std::string, std::int64_t> count;
    std::map<std::string, bool> kept;
    for (const auto& tab : s.tabs) {
        const QUrl url(QString::fromStdString(tab.url), QUrl::StrictMode);
        if (!url.isValid()) continue;
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) continue;
        const std::string host = url.host().toLower().toStdString();
        if (host.empty()) continue;
        ++count[host];
        kept[host] = kept[host] || allowlist.has(tab);
    }
    std::vector<std::pair<std::string, std::int64_t>> hosts(count.begin(), count.end());
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<AllowCandidate> out;
    for (const auto& [host, n] : hosts)
        out.push_back(AllowCandidate{host, host, n == 1 ? "1 tab" : std::to_string(n) + " tabs", std::nullopt,
                                     kept[host], std::nullopt});
    return out;
}

std::string appName(const std::string& id, const Snapshot* snapshot, const std::vector<InstalledApp>& installed) {
    if (snapshot)
        for (const auto& a : snapshot->apps)
            if (a.bundleID == id && !a.name.empty()) return a.name;
    for (const auto& a : installed)
        if (a.bundleID == id && !a.name.empty()) return a.name;
    return id;
}

} // namespace sweeply::AllowCandidates
