#include "Network/SpeedSchedule.hpp"

#include <algorithm>

#include "Network/SpeedTest.hpp"

namespace sweeply {

double SpeedSampling::typical(const std::vector<SpeedSample>& samples) {
    if (samples.empty()) return 0;
    const auto& last = samples.back();
    if (!(last.t > 0)) return 0;

    std::vector<double> rates;
    for (const auto& s : samples) {
        if (!(s.t >= 1.5)) continue;
        // The latest sample at least half a second before s, else the phase start.
        SpeedSample p{0, 0};
        for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
            if (it->t <= s.t - 0.5) {
                p = *it;
                break;
            }
        }
        rates.push_back((static_cast<double>(s.bytes) - static_cast<double>(p.bytes)) * 8 / (s.t - p.t));
    }
    if (rates.empty()) return static_cast<double>(last.bytes) * 8 / last.t;
    return SpeedTest::median(std::move(rates));
}

double SpeedSchedule::interval(Date at, const Calendar& calendar) {
    const int h = calendar.hour(at);
    return h >= 1 && h <= 9 ? 21600 : 10800;
}

SpeedSchedule::Decision SpeedSchedule::decide(Date now, std::optional<Date> lastAuto,
                                              const SpeedConditions& c, const Calendar& calendar) {
    // A last test dated in the future (a clock set back) does not hold the schedule.
    if (lastAuto && *lastAuto <= now && secondsBetween(*lastAuto, now) < interval(now, calendar))
        return Decision::wait();
    if (!c.auto_) return Decision::skip(SpeedSkip::off);
    if (c.used >= c.budget) return Decision::skip(SpeedSkip::budget);
    if (!c.online) return Decision::skip(SpeedSkip::offline);
    if (c.expensive) return Decision::skip(SpeedSkip::hotspot);
    if (c.constrained) return Decision::skip(SpeedSkip::lowData);
    if (c.locked) return Decision::skip(SpeedSkip::locked);
    if (c.running) return Decision::skip(SpeedSkip::running);
    return Decision::run();
}

bool SpeedSchedule::busy(double down, double up) {
    return std::max(down, up) > 4'000'000;
}

} // namespace sweeply
