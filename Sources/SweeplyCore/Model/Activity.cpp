#include "Model/Activity.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_set>

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

namespace {

// A gap longer than this between samples means the machine slept or the app was not running.
constexpr double maxSampleGap = 300;

template <class K> std::optional<Date> lookup(const std::map<K, Date>& m, const K& k) {
    const auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

Date later(Date a, Date b) {
    return b > a ? b : a;
}

} // namespace

void FocusLog::note(std::int32_t pid, std::optional<std::uint32_t> window, Date at) {
    apps[pid] = at;
    if (window) windows[*window] = at;
}

Activity Activity::paused(Date::duration gap, const std::vector<Proc>& procs) const {
    const Date last = *lastSample;
    std::unordered_set<std::int32_t> kept;
    for (const auto& p : procs)
        if (p.started && *p.started <= last) kept.insert(p.pid);

    Activity out = *this;
    for (auto& [_, t] : out.windowFocused) t += gap;
    for (auto& [_, t] : out.tabViewed) t += gap;
    for (auto* m : {&out.appActive, &out.appNoWindowsSince, &out.connSeen}) {
        std::erase_if(*m, [&](const auto& e) { return !kept.contains(e.first); });
        for (auto& [_, t] : *m) t += gap;
    }
    out.cpu.clear();
    return out;
}

Activity Activity::updated(const Snapshot& s, const FocusLog& f, double horizon) const& {
    return next(s, f, horizon, nullptr);
}

Activity Activity::updated(const Snapshot& s, const FocusLog& f, double horizon) && {
    return next(s, f, horizon, &cpu);
}

Activity Activity::next(const Snapshot& s, const FocusLog& f, double horizon,
                        std::map<std::int32_t, CPUHistory>* histories) const {
    const Date now = s.at;

    const bool startOver = (boot && *boot != s.boot) || (session && *session != s.session);
    Activity shifted;
    const Activity* base = this;
    if (startOver) {
        base = &shifted; // empty: every clock starts now
        histories = nullptr;
    } else if (lastSample && secondsBetween(*lastSample, now) > maxSampleGap) {
        shifted = paused(now - *lastSample, s.procs);
        base = &shifted;
        histories = nullptr;
    }

    Activity r;
    // Windows the session hides may be the ones in use: while they are unseen every app and window counts
    // as in use, so no clock has run up when they can be read again.
    const bool unseen = s.windowsUnseen.has_value();

    for (const auto& w : s.windows) {
        const auto known = lookup(base->windowFocused, w.id);
        Date t = known.value_or(now);
        bool unfocused = !known || base->windowsUnfocused.contains(w.id);
        if (auto noted = lookup(f.windows, w.id)) {
            t = later(t, *noted);
            unfocused = false;
        }
        if (s.focusedWindow == w.id || unseen) {
            t = now;
            unfocused = false;
        }
        r.windowFocused[w.id] = t;
        if (unfocused) r.windowsUnfocused.insert(r.windowsUnfocused.end(), w.id);
    }

    std::unordered_set<std::int32_t> windowed;
    for (const auto& w : s.windows) windowed.insert(w.pid);
    for (const auto& a : s.apps) {
        Date t = lookup(base->appActive, a.pid).value_or(now);
        if (auto noted = lookup(f.apps, a.pid)) t = later(t, *noted);
        if (s.frontPID == a.pid || unseen) t = now;
        r.appActive[a.pid] = t;
        // A panel, a bar or the program that draws the desktop shows no ordinary window by design.
        if (a.policy == AppPolicy::regular && !windowed.contains(a.pid) && !unseen &&
            !s.desktop.contains(a.pid))
            r.appNoWindowsSince[a.pid] = lookup(base->appNoWindowsSince, a.pid).value_or(now);
    }

    const Date cutoff = addSeconds(now, -horizon);
    for (const auto& p : s.procs) {
        if (!p.listenPorts.empty())
            r.connSeen[p.pid] = p.established >= 1 || p.recentlyClosed.value_or(0) >= 1
                                    ? now
                                    : lookup(base->connSeen, p.pid).value_or(now);

        // A history given up moves over in its own map entry, so a full one costs no allocation.
        using Histories = std::map<std::int32_t, CPUHistory>;
        Histories::node_type entry;
        const auto freshEntry = [&] { return Histories{{p.pid, {}}}.extract(p.pid); };
        if (const auto it = base->cpu.find(p.pid); it != base->cpu.end()) {
            // A counter that went down belongs to another process now, or restarted.
            if (it->second.empty() ||
                (p.cpu >= it->second.back().cpu && p.childCpu >= it->second.back().children)) {
                if (histories) {
                    entry = histories->extract(it); // `it` names an entry of *histories
                } else {
                    entry = freshEntry();
                    entry.mapped().reserve(it->second.size() + 1);
                    for (const auto& x : it->second) entry.mapped().push_back(x);
                }
            }
        }
        if (entry.empty()) entry = freshEntry();
        auto& samples = entry.mapped();
        samples.push_back(CPUSample{now, p.cpu, p.childCpu});
        samples.trimBefore(cutoff);
        // Processes usually come in pid order: the end is then the place.
        const auto placed = r.cpu.insert(r.cpu.end(), std::move(entry));
        if (!entry.empty()) placed->second = std::move(entry.mapped()); // a pid listed twice: the last counts
    }

    std::set<std::string> focusedBrowsers;
    for (const auto& a : s.apps)
        if (a.bundleID && (s.frontPID == a.pid || f.apps.contains(a.pid)))
            focusedBrowsers.insert(*a.bundleID);

    for (const auto& tab : s.tabs) {
        std::string k = tab.key();
        const std::string wk = browserWindowKey(tab.browser, tab.windowID);
        const bool focusedBrowser = focusedBrowsers.contains(tab.browser);
        bool inView = false;
        if (tab.active) {
            r.windowShown[wk] = k;
            if (tab.front && focusedBrowser) {
                r.tabsInView.insert(k);
                inView = true;
            }
        }
        const auto prevTime = lookup(base->tabViewed, k);
        const auto shown = base->windowShown.find(wk);
        const bool viewedNow =
            inView ||
            (tab.front && focusedBrowser && shown != base->windowShown.end() && shown->second == k) ||
            base->tabsInView.contains(k) || !prevTime;
        const Date t = viewedNow ? now : *prevTime;
        auto [it, fresh] = r.tabViewed.try_emplace(std::move(k), t);
        if (!fresh) it->second = later(t, it->second);
    }

    // A browser that still runs but whose tabs this sample could not read (its bridge was slow or its
    // extension reconnecting) keeps its tabs' clocks: a gap in reading is no viewing.
    std::set<std::string> readBrowsers, runningApps;
    for (const auto& tab : s.tabs) readBrowsers.insert(tab.browser);
    for (const auto& a : s.apps)
        if (a.bundleID) runningApps.insert(*a.bundleID);
    const auto unread = [&](const std::string& key) {
        const auto browser = key.substr(0, key.find(':'));
        return !readBrowsers.contains(browser) && runningApps.contains(browser);
    };
    for (const auto& [k, t] : base->tabViewed)
        if (unread(k)) r.tabViewed.emplace(k, t);
    for (const auto& [k, shown] : base->windowShown)
        if (unread(k)) r.windowShown.emplace(k, shown);

    r.boot = s.boot;
    r.lastSample = now;
    r.session = s.session;
    return r;
}

std::optional<double> Activity::cpuUsed(std::int32_t pid, double over, Date now) const {
    return scaledUse(pid, over, now, [](const CPUSample& x) { return x.cpu; });
}

std::optional<double> Activity::cpuUsedWithChildren(std::int32_t pid, double over, Date now) const {
    return scaledUse(pid, over, now, [](const CPUSample& x) { return x.cpu + x.children; });
}

template <class Total>
std::optional<double> Activity::scaledUse(std::int32_t pid, double over, Date now, Total total) const {
    const auto it = cpu.find(pid);
    if (it == cpu.end() || it->second.empty()) return std::nullopt;
    const auto& xs = it->second;
    const CPUSample& last = xs.back();
    const Date start = addSeconds(now, -over);
    for (auto i = xs.size(); i-- > 0;) {
        if (xs[i].at > start) continue;
        const double span = secondsBetween(xs[i].at, last.at);
        if (span <= 0) return std::nullopt;
        return over * (total(last) - total(xs[i])) / span;
    }
    return std::nullopt;
}

std::optional<double> Activity::cpuUsedAtLeast(std::int32_t pid, double over, Date now) const {
    const auto it = cpu.find(pid);
    if (it == cpu.end() || it->second.empty()) return std::nullopt;
    const auto& xs = it->second;
    const CPUSample& last = xs.back();
    const Date start = addSeconds(now, -over);
    for (const auto& x : xs) {
        if (x.at < start) continue;
        if (x.at < last.at) return last.cpu - x.cpu;
        return std::nullopt;
    }
    return std::nullopt;
}

void to_json(Json& j, const CPUSample& c) {
    j = Json::object();
    put(j, "at", c.at);
    put(j, "cpu", c.cpu);
    if (c.children != 0) put(j, "children", c.children);
}

void from_json(const Json& j, CPUSample& c) {
    c = CPUSample{.at = req<Date>(j, "at"),
                  .cpu = req<double>(j, "cpu"),
                  .children = opt<double>(j, "children").value_or(0)};
}

void to_json(Json& j, const CPUHistory& h) {
    j = Json::array();
    for (const auto& x : h) j.push_back(enc(x));
}

void to_json(Json& j, const Activity& a) {
    j = Json::object();
    j["windowFocused"] = encFlat(a.windowFocused);
    j["appActive"] = encFlat(a.appActive);
    j["appNoWindowsSince"] = encFlat(a.appNoWindowsSince);
    j["connSeen"] = encFlat(a.connSeen);
    j["cpu"] = encFlat(a.cpu);
    put(j, "boot", a.boot);
    if (!a.windowsUnfocused.empty()) put(j, "windowsUnfocused", a.windowsUnfocused);
    put(j, "tabViewed", a.tabViewed);
    put(j, "tabsInView", a.tabsInView);
    put(j, "windowShown", a.windowShown);
    put(j, "lastSample", a.lastSample);
    put(j, "session", a.session);
}

namespace {

// Every key of the activity document may be missing or null and then reads empty.
template <class K, class V> std::map<K, V> optFlat(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return {};
    try {
        return decFlat<K, V>(*it);
    } catch (const JsonDecodeError& e) {
        fail(std::string(key) + ": " + e.what());
    }
}

std::map<std::int32_t, CPUHistory> histories(std::map<std::int32_t, std::vector<CPUSample>> read) {
    std::map<std::int32_t, CPUHistory> out;
    for (auto& [pid, xs] : read) out.emplace_hint(out.end(), pid, std::move(xs));
    return out;
}

} // namespace

void from_json(const Json& j, Activity& a) {
    if (!j.is_object()) fail("expected an object");
    a = Activity{
        .windowFocused = optFlat<std::uint32_t, Date>(j, "windowFocused"),
        .windowsUnfocused =
            opt<std::set<std::uint32_t>>(j, "windowsUnfocused").value_or(std::set<std::uint32_t>{}),
        .appActive = optFlat<std::int32_t, Date>(j, "appActive"),
        .appNoWindowsSince = optFlat<std::int32_t, Date>(j, "appNoWindowsSince"),
        .connSeen = optFlat<std::int32_t, Date>(j, "connSeen"),
        .cpu = histories(optFlat<std::int32_t, std::vector<CPUSample>>(j, "cpu")),
        .boot = opt<Date>(j, "boot"),
        .tabViewed = opt<std::map<std::string, Date>>(j, "tabViewed").value_or(std::map<std::string, Date>{}),
        .tabsInView = opt<std::set<std::string>>(j, "tabsInView").value_or(std::set<std::string>{}),
        .windowShown = opt<std::map<std::string, std::string>>(j, "windowShown")
                           .value_or(std::map<std::string, std::string>{}),
        .lastSample = opt<Date>(j, "lastSample"),
        .session = opt<std::int32_t>(j, "session"),
    };
}

} // namespace sweeply
