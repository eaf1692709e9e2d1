#include "Panes/Network/SpeedCardTexts.hpp"

#include "Kit/TimeOfDay.hpp"
#include "Model/Format.hpp"

#include <QLocale>
#include <QTime>

#include <cmath>

namespace sweeply::SpeedCardTexts {

std::string usesText(std::optional<std::int64_t> bytes) {
    if (!bytes) return "uses 1\u20133 GB on a fast line";
    return "uses about " + Format::byteCount(*bytes, Format::ByteCountStyle::file);
}

std::string shortTime(Date at, const Calendar& calendar) {
    const auto t = calendar.local(at);
    return shortTimeOfDay(t.hour, t.minute);
}

std::string caption(const SpeedResult& r, const Calendar& calendar) {
    return "Tested at " + shortTime(r.at, calendar) + " on " + r.interface + " \u00B7 " +
           (r.auto_ ? "scheduled short test" : "full test");
}

std::vector<std::pair<std::string, std::string>> stats(const SpeedResult& r) {
    return {{Format::mbps(r.down) + " Mbps", "download"},
            {Format::mbps(r.up) + " Mbps", "upload"},
            {Format::ms(r.latency) + " ms", "latency"},
            {Format::ms(r.loadedLatency) + " ms", "under load"}};
}

std::string readout(const SpeedResult& r) {
    return "\u2193 " + Format::mbps(r.down) + " \u2191 " + Format::mbps(r.up) + " Mbps \u00B7 " + Format::ms(r.latency) +
           " ms";
}

std::optional<std::size_t> pick(const std::vector<SpeedResult>& results, std::optional<Date> hover) {
    if (!hover || results.empty()) return std::nullopt;
    auto distance = [&](const SpeedResult& r) { return std::abs(std::chrono::duration<double>(r.at - *hover).count()); };
    std::size_t best = 0;
    for (std::size_t i = 1; i < results.size(); ++i)
        if (distance(results[i]) < distance(results[best])) best = i;
    return best;
}

} // namespace sweeply::SpeedCardTexts
