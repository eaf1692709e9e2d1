#include "Panes/Settings/IdleLimits.hpp"

#include <QChar>
#include <QString>

#include <charconv>
#include <cmath>

namespace sweeply {

namespace IdleLimits {

std::int64_t percent(double share) {
    return static_cast<std::int64_t>(std::round(share * 100)); // halves away from zero
}

std::vector<Row> rows(const Limits& l) {
    return {
        {"Window not focused for", &Limits::windowIdle},
        {"Browser tab or window not viewed for", &Limits::tabIdle},
        {"Terminal or agent session idle for", &Limits::sessionIdle},
        {"Dev server with no requests for", &Limits::devServerIdle},
        {"App with no windows for", &Limits::appNoWindows},
        {"App not used for", &Limits::appUnused},
        {"Background process with no CPU for", &Limits::backgroundIdle},
        {"Process above " + std::to_string(percent(l.cpuHogShare)) + "% CPU for", &Limits::cpuHogWindow},
    };
}

std::vector<Choice> choices(Limits::Field f, double current) {
    std::vector<Choice> out;
    for (const double s : Limits::items(f, current)) out.push_back({s, Limits::label(s)});
    return out;
}

Limits with(Limits l, Limits::Field f, double seconds) {
    l.*f = Limits::clamped(seconds);
    return l;
}

} // namespace IdleLimits

namespace CustomDuration {

Split split(double s) {
    if (s >= 86400 && std::fmod(s, 86400) == 0) return {std::int64_t(s / 86400), 86400};
    if (s >= 3600 && std::fmod(s, 3600) == 0) return {std::int64_t(s / 3600), 3600};
    if (s >= 60 && std::fmod(s, 60) == 0) return {std::int64_t(s / 60), 60};
    const double minutes = std::round(s / 60);
    if (!(minutes >= 1)) return {1, 60};
    // Beyond any real limit the amount stays a representable integer.
    if (minutes > 9.2e18) return {std::int64_t(9.2e18), 60};
    return {std::int64_t(minutes), 60};
}

std::vector<Unit> units() {
    return {{"minutes", 60}, {"hours", 3600}, {"days", 86400}};
}

std::optional<std::int64_t> typed(std::string_view text) {
    const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Space separators and tabs only: a line break is not trimmed and fails the number.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype b = 0, e = q.size();
    while (b < e && blank(q[b])) ++b;
    while (e > b && blank(q[e - 1])) --e;
    const std::string s = q.mid(b, e - b).toStdString();
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t n = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    if (negative || n <= 0) return std::nullopt;
    return n;
}

double value(std::int64_t amount, double unit) {
    return Limits::clamped(double(amount) * unit);
}

} // namespace CustomDuration

} // namespace sweeply
