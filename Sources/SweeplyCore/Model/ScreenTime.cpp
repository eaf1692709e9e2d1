#include "Model/ScreenTime.hpp"

#include <algorithm>

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

namespace {
// Longest step credited by one report: a longer silence means the reports stopped, not that the
// user kept looking.
constexpr double maxCredit = 5;
} // namespace

ScreenTime ScreenTime::noted(std::optional<std::uint32_t> window, Date at, bool active,
                             std::optional<Date> newBoot, std::optional<std::int32_t> newSession,
                             const Calendar& calendar) const {
    const Date today = calendar.startOfDay(at);
    const bool restart = today != day || (newBoot && boot && *newBoot != *boot) ||
                         (newSession && session && *newSession != *session);
    ScreenTime r = restart ? ScreenTime{.day = today, .boot = newBoot, .session = newSession} : *this;
    // A record begun before the first sample adopts the first values it is given.
    if (!r.boot) r.boot = newBoot;
    if (!r.session) r.session = newSession;
    if (active && window && r.last)
        r.windows[*window] += std::clamp(secondsBetween(*r.last, at), 0.0, maxCredit);
    r.last = at;
    return r;
}

double ScreenTime::seconds(std::uint32_t window) const {
    const auto it = windows.find(window);
    return it == windows.end() ? 0 : it->second;
}

void to_json(Json& j, const ScreenTime& s) {
    j = Json::object();
    put(j, "day", s.day);
    put(j, "boot", s.boot);
    put(j, "session", s.session);
    j["windows"] = encFlat(s.windows);
    put(j, "last", s.last);
}

void from_json(const Json& j, ScreenTime& s) {
    s = ScreenTime{
        .day = req<Date>(j, "day"),
        .boot = opt<Date>(j, "boot"),
        .session = opt<std::int32_t>(j, "session"),
        .windows = reqFlat<std::uint32_t, double>(j, "windows"),
        .last = opt<Date>(j, "last"),
    };
}

} // namespace sweeply
