#include "Model/Format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace sweeply::Format {

namespace {

constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

std::string printed(const char* format, double value) {
    char buffer[320]; // the widest finite double printed with "%.0f" has 309 digits
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer, std::size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

// Exact integer arithmetic so that rounding is half away from zero on the true value, not on a binary
// approximation of it.
std::string magnitude(std::uint64_t count, ByteCountStyle style) {
    if (count == 0) return "0 bytes";
    if (count == 1) return "1 byte";
    const unsigned __int128 base = style == ByteCountStyle::memory ? 1024 : 1000;
    if (count < base) return std::to_string(count) + " bytes";

    static constexpr std::array<std::string_view, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr std::array<int, 6> fractionDigits{0, 1, 2, 2, 2, 2};
    std::size_t unit = 0;
    unsigned __int128 divisor = base;
    while (unit + 1 < units.size() && count >= divisor * base) {
        divisor *= base;
        ++unit;
    }
    unsigned __int128 scaled = 0;
    unsigned __int128 scale = 1;
    for (;;) {
        scale = 1;
        for (int i = 0; i < fractionDigits[unit]; ++i) scale *= 10;
        scaled = (count * scale * 2 + divisor) / (divisor * 2);
        if (scaled < base * scale || unit + 1 == units.size()) break;
        divisor *= base;
        ++unit;
    }
    auto whole = std::to_string(std::uint64_t(scaled / scale));
    auto fraction = std::to_string(std::uint64_t(scaled % scale + scale)).substr(1); // keeps leading zeros
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) whole += "." + fraction;
    return whole + " " + std::string(units[unit]);
}

// Measurements that are negative, not a number or infinite count as none.
double measured(double x) {
    return std::isfinite(x) && x >= 0 ? x : 0;
}

} // namespace

std::string byteCount(std::int64_t bytes, ByteCountStyle style) {
    if (bytes >= 0) return magnitude(std::uint64_t(bytes), style);
    auto text = magnitude(std::uint64_t(-(bytes + 1)) + 1, style);
    text.insert(text.begin(), '-');
    return text;
}

std::string duration(double seconds) {
    if (!std::isfinite(seconds)) return "0s";
    const auto t = std::int64_t(std::clamp(seconds, 0.0, 1e12));
    if (t <= 59) return std::to_string(t) + "s";
    if (t <= 3599) return std::to_string(t / 60) + "m";
    // Built by hand: the engine formats one of these per planned item every tick, and snprintf
    // was a measurable share of an idle tick.
    const auto minutes = t % 3600 / 60;
    auto text = std::to_string(t / 3600) + "h ";
    if (minutes < 10) text += '0';
    text += std::to_string(minutes);
    text += 'm';
    return text;
}

std::string bytes(std::uint64_t count) {
    return byteCount(std::int64_t(std::min<std::uint64_t>(count, int64Max)), ByteCountStyle::file);
}

std::string rate(double bytesPerSecond) {
    const double r = std::round(measured(bytesPerSecond));
    if (r == 0) return "0 KB/s";
    // 2^63 is the first double beyond the signed range.
    const auto count = r >= 9223372036854775808.0 ? int64Max : std::int64_t(r);
    return byteCount(count, ByteCountStyle::file) + "/s";
}

std::string mbps(double bitsPerSecond) {
    const double m = measured(bitsPerSecond) / 1000000;
    if (m == 0) return "0";
    if (m < 10) return printed("%.1f", m);
    return printed("%.0f", std::round(m));
}

std::string ms(double milliseconds) {
    const double v = measured(milliseconds);
    if (std::round(v * 10) / 10 < 10) return printed("%.1f", v);
    return printed("%.0f", std::round(v));
}

std::string relativeDate(Date at, Date now) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const auto diff = duration_cast<seconds>(now - at).count();
    const bool past = diff >= 0;
    const auto span = static_cast<std::uint64_t>(past ? diff : -(diff + 1)) + (past ? 0 : 1);
    if (span == 0) return "now";
    struct Unit {
        std::uint64_t below; // the next unit starts here (seconds)
        std::uint64_t size;
        const char* name;
        const char* last; // the named form of one unit back, or null
        const char* next;
    };
    static constexpr std::uint64_t day = 86400;
    static constexpr std::array<Unit, 7> units{{
        {60, 1, "second", nullptr, nullptr},
        {3600, 60, "minute", nullptr, nullptr},
        {day, 3600, "hour", nullptr, nullptr},
        {7 * day, day, "day", "yesterday", "tomorrow"},
        {30 * day, 7 * day, "week", "last week", "next week"},
        {365 * day, 30 * day, "month", "last month", "next month"},
        {UINT64_MAX, 365 * day, "year", "last year", "next year"},
    }};
    const auto& u = *std::find_if(units.begin(), units.end(), [&](const Unit& x) { return span < x.below; });
    const auto n = span / u.size;
    if (n == 1 && u.last) return past ? u.last : u.next;
    const auto counted = std::to_string(n) + " " + u.name + (n == 1 ? "" : "s");
    return past ? counted + " ago" : "in " + counted;
}

} // namespace sweeply::Format
