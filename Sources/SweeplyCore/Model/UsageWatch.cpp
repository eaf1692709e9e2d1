#include "Model/UsageWatch.hpp"

#include <algorithm>
#include <unordered_map>

#include "Base/Json.hpp"
#include "Model/Config.hpp"
#include "Model/Usage.hpp"

namespace sweeply {
using namespace jsonio;

namespace {

// A longer pause between evaluations breaks every clock: nobody watched in between.
constexpr double maxEvaluationGap = 300;
// An alerted key stays silent this long.
constexpr double alertSilence = 3600;
// Pressure level 1 is normal; anything above counts as raised.
constexpr std::int64_t normalPressure = 1;
constexpr std::int64_t warningPressure = 2;

// Cores the group kept busy over the window; absent until the app's own process can be measured.
std::optional<double> cpuShare(const Activity& a, const std::vector<std::int32_t>& pids, double window,
                               Date now) {
    if (pids.empty() || !a.cpuUsed(pids.front(), window, now)) return std::nullopt;
    double total = 0;
    for (const auto pid : pids)
        total += a.cpuUsed(pid, window, now).value_or(a.cpuUsedAtLeast(pid, window, now).value_or(0));
    return total / window;
}

struct Candidate {
    const RunningApp* app;
    std::string key;
    std::vector<std::int32_t> pids;
    std::uint64_t bytes;
};

} // namespace

std::string UsageWatch::appKey(const RunningApp& app) {
    return app.bundleID ? *app.bundleID : app.name;
}

UsageWatch::Evaluation UsageWatch::evaluate(const Snapshot& s, const Activity& activity, const Config& config,
                                            const UsageWatchState& old, const Calendar&) {
    const Date now = s.at;
    const std::string pkey(pressureKey);
    UsageWatchState st = old;

    std::erase_if(st.quietUntil, [&](const auto& e) { return !(e.second > now); });
    if (!st.quietUntil.contains(pkey)) st.quietPressureLevel.reset();
    std::erase_if(st.lastAlert,
                  [&](const auto& e) { return !(secondsBetween(e.second, now) < alertSilence); });
    if (!st.lastAlert.contains(pkey)) st.alertedLevel.reset();
    if (st.lastEvaluated && secondsBetween(*st.lastEvaluated, now) > maxEvaluationGap) {
        st.highSince.clear();
        st.pressure.reset();
    }
    st.lastEvaluated = now;
    const auto previous = st.pressure;
    const std::int64_t level = s.health.pressure;
    st.pressure = level;

    const auto& settings = config.usageAlerts;
    const double memTotal = double(s.health.memTotal);
    if (!settings.on || s.health.memTotal == 0) {
        st.highSince.clear();
        return {{}, st};
    }
    const auto never = [&](const std::string& key) {
        return std::find(settings.never.begin(), settings.never.end(), key) != settings.never.end();
    };
    const double window = settings.appCPUWindow;

    std::unordered_map<std::int32_t, const RunningApp*> appOf;
    for (const auto& a : s.apps) appOf.try_emplace(a.pid, &a);
    std::vector<Candidate> candidates;
    // Only regular apps are candidates: without one, grouping every process (the dearer part of a tick) finds
    // none.
    const bool regular = std::any_of(s.apps.begin(), s.apps.end(),
                                     [](const RunningApp& a) { return a.policy == AppPolicy::regular; });
    if (regular)
        for (auto& g : Usage::appGroups(s)) {
            const auto it = appOf.find(g.pid);
            if (it == appOf.end() || it->second->policy != AppPolicy::regular) continue;
            candidates.push_back({it->second, appKey(*it->second), std::move(g.pids), g.memory});
        }

    std::vector<UsageAlert> alerts;
    const auto alertFor = [&](UsageAlert::Kind kind, const Candidate& c, double cpu) {
        return UsageAlert{.kind = kind,
                          .app = c.key,
                          .name = c.app->name,
                          .pid = c.app->pid,
                          .cpu = cpu,
                          .bytes = c.bytes,
                          .ofRAM = double(c.bytes) / memTotal};
    };

    if (level > normalPressure && (!previous || *previous < level)) {
        const bool alertedThisHour =
            st.lastAlert.contains(pkey) && st.alertedLevel && *st.alertedLevel >= level;
        const bool quiet =
            st.quietUntil.contains(pkey) && !(st.quietPressureLevel && *st.quietPressureLevel < level);
        if (!alertedThisHour && !never(pkey) && !quiet) {
            const Candidate* largest = nullptr;
            for (const auto& c : candidates)
                if (!never(c.key) && !st.quietUntil.contains(c.key) && (!largest || c.bytes > largest->bytes))
                    largest = &c;
            if (!largest) {
                st.pressure = previous; // no one to name: try again at the next evaluation
            } else {
                alerts.push_back(alertFor(UsageAlert::Kind::pressure(level), *largest,
                                          cpuShare(activity, largest->pids, window, now).value_or(0)));
                st.lastAlert[pkey] = now;
                st.alertedLevel = std::max(level, st.alertedLevel.value_or(normalPressure));
                st.lastAlert[largest->key] = now;
            }
        }
    }

    std::map<std::string, Date> highSince;
    for (const auto& c : candidates) {
        const double share = double(c.bytes) / memTotal;
        if (share >= memoryShare) {
            const auto it = st.highSince.find(c.key);
            highSince.try_emplace(c.key, it == st.highSince.end() ? now : it->second);
        }
        if (never(c.key) || st.quietUntil.contains(c.key) || st.lastAlert.contains(c.key)) continue;
        const auto cpu = cpuShare(activity, c.pids, window, now);
        if (const auto high = highSince.find(c.key);
            high != highSince.end() && secondsBetween(high->second, now) >= memoryWindow) {
            alerts.push_back(alertFor(UsageAlert::Kind::memory(), c, cpu.value_or(0)));
            st.lastAlert[c.key] = now;
            continue;
        }
        if (cpu && *cpu >= settings.appCPUCores) {
            alerts.push_back(alertFor(UsageAlert::Kind::cpu(), c, *cpu));
            st.lastAlert[c.key] = now;
        }
    }
    st.highSince = std::move(highSince);
    return {std::move(alerts), std::move(st)};
}

UsageWatchState UsageWatch::quietForToday(const std::string& key, const UsageWatchState& state, Date now,
                                          const Calendar& calendar) {
    UsageWatchState st = state;
    st.quietUntil[key] = calendar.addingDays(calendar.startOfDay(now), 1);
    if (key == pressureKey)
        st.quietPressureLevel =
            st.pressure && *st.pressure > warningPressure ? *st.pressure : warningPressure;
    return st;
}

void to_json(Json& j, const UsageWatchState& s) {
    j = Json::object();
    put(j, "highSince", s.highSince);
    put(j, "lastAlert", s.lastAlert);
    put(j, "quietUntil", s.quietUntil);
    put(j, "lastEvaluated", s.lastEvaluated);
    put(j, "pressure", s.pressure);
    put(j, "alertedLevel", s.alertedLevel);
    put(j, "quietPressureLevel", s.quietPressureLevel);
}

void from_json(const Json& j, UsageWatchState& s) {
    if (!j.is_object()) fail("expected an object");
    using Clocks = std::map<std::string, Date>;
    s = UsageWatchState{
        .highSince = opt<Clocks>(j, "highSince").value_or(Clocks{}),
        .lastAlert = opt<Clocks>(j, "lastAlert").value_or(Clocks{}),
        .quietUntil = opt<Clocks>(j, "quietUntil").value_or(Clocks{}),
        .lastEvaluated = opt<Date>(j, "lastEvaluated"),
        .pressure = opt<std::int64_t>(j, "pressure"),
        .alertedLevel = opt<std::int64_t>(j, "alertedLevel"),
        .quietPressureLevel = opt<std::int64_t>(j, "quietPressureLevel"),
    };
}

} // namespace sweeply
