// The choices, labels and derived values the settings views and the engine use with Config.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "Browser/KnownBrowsers.hpp"
#include "Model/Config.hpp"
#include "Model/Format.hpp"

namespace sweeply {

std::vector<double> Limits::steps(Field f) {
    if (f == &Limits::windowIdle) return {1800, 3600, 7200, 14400, 28800, 86400, 604800};
    if (f == &Limits::tabIdle) return {3600, 7200, 14400, 28800, 86400, 259200, 604800};
    if (f == &Limits::sessionIdle) return {900, 1800, 3600, 7200, 14400, 28800};
    if (f == &Limits::devServerIdle || f == &Limits::appNoWindows || f == &Limits::backgroundIdle)
        return {900, 1800, 3600, 7200, 14400};
    if (f == &Limits::appUnused) return {3600, 7200, 14400, 28800, 86400};
    if (f == &Limits::cpuHogWindow) return {300, 600, 900, 1800, 3600};
    return {};
}

std::vector<double> Limits::items(Field f, double current) {
    auto out = steps(f);
    if (std::find(out.begin(), out.end(), current) != out.end()) return out;
    out.push_back(current);
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::string Limits::label(double x) {
    const double s = std::round(x); // halves away from zero
    if (!std::isfinite(s) || s < 1) return Format::duration(x);
    struct Unit {
        double seconds;
        const char* name;
    };
    static constexpr Unit units[] = {{604800, "week"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}};
    for (const auto& u : units) {
        if (std::fmod(s, u.seconds) != 0) continue;
        if (u.seconds == 60 && s >= 3600) break; // 90 minutes is "1h 30m", not a count of minutes
        const double n = s / u.seconds;
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed, 0);
        return std::string(buf, r.ptr) + " " + u.name + (n >= 2 ? "s" : "");
    }
    return Format::duration(x);
}

double Limits::clamped(double seconds) {
    return std::min(std::max(seconds, 60.0), 604800.0);
}

double Limits::cpuHorizon() const {
    return std::max({sessionIdle, devServerIdle, backgroundIdle, cpuHogWindow}) + 120;
}

std::vector<double> UsageAlerts::coreSteps() {
    return {1, 2, 4, 8};
}

std::vector<double> UsageAlerts::windowSteps() {
    return {300, 600, 900, 1800};
}

std::string UsageAlerts::coresLabel(double c) {
    char buf[400];
    // Whole numbers without a fraction ("2", not "2.0"); others in the shortest text that reads back.
    const auto r = std::isfinite(c) && c == std::trunc(c)
                       ? std::to_chars(buf, buf + sizeof buf, c, std::chars_format::fixed)
                       : std::to_chars(buf, buf + sizeof buf, c);
    return std::string(buf, r.ptr) + (c == 1 ? " core" : " cores");
}

std::vector<std::string> Config::allBrowsers() {
    return installedBrowsers(defaultInstallPlaces());
}

std::vector<std::int64_t> Config::speedBudgetChoices() {
    return {5, 10, 20, 50, 100, 200};
}

ProxyRules Config::proxyRules() const {
    return ProxyRules{sslProxyHosts, sslNeverHosts};
}

} // namespace sweeply
