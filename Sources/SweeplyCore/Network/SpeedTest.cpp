#include "Network/SpeedTest.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Base/Json.hpp"
#include "Model/Store.hpp"

namespace sweeply {
using namespace jsonio;

SpeedLevel speedLevel(double downBitsPerSecond) {
    const double m = downBitsPerSecond / 1'000'000;
    if (m >= 200) return SpeedLevel::excellent;
    if (m >= 50) return SpeedLevel::good;
    if (m >= 10) return SpeedLevel::fair;
    return SpeedLevel::poor;
}

int bars(SpeedLevel level) {
    return static_cast<int>(level) + 1;
}

std::size_t SpeedResult::hash() const {
    return hashFields(at, down, up, latency, loadedLatency, bytes, interface, auto_);
}

void to_json(Json& j, const SpeedResult& r) {
    j = Json::object();
    put(j, "at", r.at);
    put(j, "auto", r.auto_);
    put(j, "bytes", r.bytes);
    put(j, "down", r.down);
    put(j, "interface", r.interface);
    put(j, "latency", r.latency);
    put(j, "loadedLatency", r.loadedLatency);
    put(j, "up", r.up);
}

void from_json(const Json& j, SpeedResult& r) {
    r = SpeedResult{
        .at = req<Date>(j, "at"),
        .down = req<double>(j, "down"),
        .up = req<double>(j, "up"),
        .latency = req<double>(j, "latency"),
        .loadedLatency = req<double>(j, "loadedLatency"),
        .bytes = req<std::int64_t>(j, "bytes"),
        .interface = req<std::string>(j, "interface"),
        .auto_ = req<bool>(j, "auto"),
    };
}

std::vector<SpeedServer> SpeedServer::decode(std::string_view body) {
    const auto j = parseJson(body);
    if (!j || !j->is_array()) throw JsonDecodeError("expected a list of servers");
    std::vector<SpeedServer> out;
    for (const auto& entry : *j) {
        auto host = req<std::string>(entry, "host");
        // An empty host or a bare ":port" names no server.
        if (!host.empty() && !host.starts_with(':')) out.push_back(SpeedServer{std::move(host)});
    }
    return out;
}

bool SpeedTest::validDirectory(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.front() == ':')
        return false;
    const auto colon = host.find(':');
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (i == colon) continue;
        const bool inPort = colon != std::string_view::npos && i > colon;
        if (inPort ? !(c >= '0' && c <= '9')
                   : !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-'))
            return false;
    }
    if (colon != std::string_view::npos) {
        const auto port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || std::stoi(std::string(port)) > 65535) return false;
    }
    return true;
}

std::string SpeedTest::directoryOrigin(const char* overrideOrigin, std::string_view host) {
    if (overrideOrigin && *overrideOrigin) return overrideOrigin;
    return "https://" + std::string(validDirectory(host) ? host : defaultDirectory);
}

double SpeedTest::median(std::vector<double> values) {
    if (values.empty()) return 0;
    // A total order, so that a stray NaN cannot break the sort.
    std::sort(values.begin(), values.end(), [](double a, double b) {
        if (std::isnan(a)) return false;
        return std::isnan(b) || a < b;
    });
    const auto n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::size_t SpeedBudget::hash() const {
    return hashFields(month, bytes, lastAuto);
}

std::string SpeedBudget::monthOf(Date d, const Calendar& calendar) {
    const auto t = calendar.local(d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d", t.year, t.month);
    return buf;
}

std::int64_t SpeedBudget::used(Date at, const Calendar& calendar) const {
    return month == monthOf(at, calendar) ? bytes : 0;
}

SpeedBudget SpeedBudget::adding(std::int64_t b, Date at, bool isAuto, const Calendar& calendar) const {
    const auto m = monthOf(at, calendar);
    const std::int64_t base = month == m ? bytes : 0;
    const std::int64_t add = std::max<std::int64_t>(b, 0);
    // Saturates instead of overflowing on absurd counts read from the file.
    const std::int64_t sum = base > std::numeric_limits<std::int64_t>::max() - add
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : base + add;
    return SpeedBudget{.month = m, .bytes = sum, .lastAuto = isAuto ? std::optional<Date>(at) : lastAuto};
}

namespace {
bool recent(const SpeedResult& r, Date now) {
    return secondsBetween(r.at, now) < SpeedTest::keep;
}
} // namespace

std::vector<SpeedResult> speedResults(const Store& store, Date now) {
    auto all = store.lines<SpeedResult>(std::string(SpeedTest::file));
    std::erase_if(all, [&](const SpeedResult& r) { return !recent(r, now); });
    return all;
}

void appendSpeed(const Store& store, const SpeedResult& result, Date now) {
    const std::string name(SpeedTest::file);
    store.appendLines(std::vector<SpeedResult>{result}, name);
    store.rewriteLines<SpeedResult>(name, [&](const SpeedResult& r) { return recent(r, now); });
}

void to_json(Json& j, const SpeedBudget& b) {
    j = Json::object();
    put(j, "bytes", b.bytes);
    put(j, "lastAuto", b.lastAuto);
    put(j, "month", b.month);
}

void from_json(const Json& j, SpeedBudget& b) {
    b = SpeedBudget{
        .month = req<std::string>(j, "month"),
        .bytes = req<std::int64_t>(j, "bytes"),
        .lastAuto = opt<Date>(j, "lastAuto"),
    };
}

} // namespace sweeply
