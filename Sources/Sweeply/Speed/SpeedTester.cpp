#include "Speed/SpeedTester.hpp"

#include "Base/Json.hpp"
#include "Model/Config.hpp"
#include "Network/SpeedSchedule.hpp"
#include "Speed/PathWatch.hpp"
#include "Speed/ScreenState.hpp"
#include "Speed/SpeedClient.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace sweeply {

namespace {

Date wallClock() {
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

bool youngerThanADay(Date now, const SpeedResult& r) {
    return std::chrono::duration<double>(now - r.at).count() < SpeedTest::keep;
}

} // namespace

std::shared_ptr<SpeedTester> SpeedTester::make(Store store, std::shared_ptr<MainQueue> main, Deps deps) {
    if (!deps.now) deps.now = wallClock;
    if (!deps.directoryOverride) {
        deps.directoryOverride = []() -> std::optional<std::string> {
            if (const char* v = std::getenv("SWEEPLY_SPEED_DIRECTORY"); v && *v) return v;
            return std::nullopt;
        };
    }
    if (!deps.directory) {
        deps.directory = [](const std::string& origin, const std::shared_ptr<SpeedCancel>& task) {
            return speedDirectory(origin)(task);
        };
    }
    if (!deps.lineRate) deps.lineRate = measureLine;
    if (!deps.screenOff) deps.screenOff = [] { return screenOff(); };
    if (!deps.background) deps.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    if (!deps.readPath) deps.readPath = [] { return currentPath(NetworkManagerBus()); };
    if (!deps.watchPath) deps.watchPath = [](std::function<void()> changed) { return watchNetPath(std::move(changed)); };
    return std::shared_ptr<SpeedTester>(new SpeedTester(std::move(store), std::move(main), std::move(deps)));
}

SpeedTester::SpeedTester(Store store, std::shared_ptr<MainQueue> main, Deps deps)
    : store_(std::move(store)), main_(std::move(main)), deps_(std::move(deps)) {
    results_ = speedResults(store_, deps_.now());
    try {
        budget_ = store_.load<SpeedBudget>(std::string(SpeedBudget::file)).value_or(SpeedBudget{});
    } catch (const std::exception&) {
        budget_ = {};
    }
}

void SpeedTester::watchPath() {
    std::weak_ptr<SpeedTester> weak = weak_from_this();
    path_.reset();
    path_ = deps_.watchPath([weak] {
        if (auto self = weak.lock()) self->readPath();
    });
    readPath();
}

void SpeedTester::readPath() {
    const std::uint64_t reading = ++pathReads_;
    std::weak_ptr<SpeedTester> weak = weak_from_this();
    deps_.background([weak, read = deps_.readPath, main = main_, reading] {
        const NetPath path = read();
        main->post([weak, path, reading] {
            auto self = weak.lock();
            if (!self || reading < self->pathShown_) return;
            self->pathShown_ = reading;
            self->setOnline(path.online);
            self->setExpensive(path.expensive);
            self->setConstrained(path.constrained);
        });
    });
}

void SpeedTester::tick(const Config& config) {
    directoryHost_ = config.speedDirectory;
    std::vector<SpeedResult> kept;
    for (const auto& r : results_)
        if (youngerThanADay(deps_.now(), r)) kept.push_back(r);
    observers_.set(results_, std::move(kept), "results");

    const std::int64_t budgetBytes = config.speedTestBudgetGB * 1'000'000'000;
    const SpeedConditions conditions{.auto_ = config.speedTestAuto,
                                     .budget = budgetBytes,
                                     .used = budget_.used(deps_.now(), deps_.calendar),
                                     .online = online_,
                                     .expensive = expensive_,
                                     .constrained = constrained_,
                                     .locked = deps_.screenOff(),
                                     .running = testing_};
    auto decision = SpeedSchedule::decide(deps_.now(), budget_.lastAuto, conditions, deps_.calendar);
    using Kind = SpeedSchedule::Decision::Kind;
    if (decision.kind == Kind::wait) return;
    if (decision.kind == Kind::skip) {
        if (*decision.reason != SpeedSkip::off)
            observers_.set(status_, std::optional<std::string>("Skipped: " + std::string(toRaw(*decision.reason))), "status");
        return;
    }
    std::weak_ptr<SpeedTester> weak = weak_from_this();
    deps_.background([weak, lineRate = deps_.lineRate, main = main_] {
        auto rate = lineRate();
        main->post([weak, rate] {
            auto self = weak.lock();
            if (!self) return;
            if (rate && SpeedSchedule::busy(rate->down * 8, rate->up * 8)) {
                self->observers_.set(self->status_, std::optional<std::string>("Skipped: line busy"), "status");
                return;
            }
            self->test(true);
        });
    });
}

void SpeedTester::test(bool isAuto) {
    if (testing_) return;
    observers_.set(testing_, true, "testing");
    std::weak_ptr<SpeedTester> weak = weak_from_this();
    auto measure = deps_.measure;
    if (!measure) {
        const auto overrideOrigin = deps_.directoryOverride();
        const std::string origin = SpeedTest::directoryOrigin(overrideOrigin ? overrideOrigin->c_str() : nullptr, directoryHost_);
        measure = [origin, directory = deps_.directory, phase = deps_.phaseSecs, timeout = deps_.timeoutSecs](bool isAuto) {
            SpeedClient client({.directory = [origin, directory](const std::shared_ptr<SpeedCancel>& task) {
                                    return directory(origin, task);
                                },
                                .interface = primaryInterface,
                                .phaseSecs = phase,
                                .timeoutSecs = timeout});
            return client.measure(isAuto);
        };
    }
    deps_.background([weak, measure = std::move(measure), main = main_, isAuto] {
        auto outcome = measure(isAuto);
        main->post([weak, outcome = std::move(outcome), isAuto]() mutable {
            if (auto self = weak.lock()) self->finish(std::move(outcome), isAuto);
        });
    });
}

void SpeedTester::finish(SpeedTest::Outcome outcome, bool isAuto) {
    const Date end = deps_.now();
    std::int64_t charged = 0;
    std::optional<std::string> status;
    if (auto* failed = std::get_if<SpeedTest::Failed>(&outcome)) {
        status = "Failed: " + failed->reason;
        charged = failed->bytes;
    } else {
        const auto& result = std::get<SpeedResult>(outcome);
        charged = result.bytes;
        std::vector<SpeedResult> kept;
        auto all = results_;
        all.push_back(result);
        for (const auto& r : all)
            if (youngerThanADay(end, r)) kept.push_back(r);
        observers_.set(results_, std::move(kept), "results");
        try {
            appendSpeed(store_, result, end);
        } catch (const std::exception&) {
            // The result is shown all the same; only the next launch misses it.
        }
    }
    auto budget = budget_.adding(charged, end, isAuto, deps_.calendar);
    try {
        store_.save(budget, std::string(SpeedBudget::file));
    } catch (const std::exception&) {
        // Unsaved, the month's usage and the wait restart at the next launch; say so rather than
        // let automatic tests overrun the budget unnoticed.
        status = (status ? *status + " · " : std::string()) + "data budget not saved";
    }
    observers_.set(status_, std::move(status), "status");
    observers_.set(budget_, std::move(budget), "budget");
    observers_.set(testing_, false, "testing");
}

std::optional<SpeedResult> SpeedTester::fresh() const {
    if (results_.empty() || !youngerThanADay(deps_.now(), results_.back())) return std::nullopt;
    return results_.back();
}

std::optional<std::int64_t> SpeedTester::lastFullBytes() const {
    for (auto it = results_.rbegin(); it != results_.rend(); ++it)
        if (!it->auto_) return it->bytes;
    return std::nullopt;
}

std::optional<NetRate> SpeedTester::measureLine() {
    auto bsd = primaryInterface();
    if (bsd.empty()) return std::nullopt;
    auto first = readLinkCounters(bsd);
    if (!first) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    auto second = readLinkCounters(primaryInterface());
    if (!second) return std::nullopt;
    return linkRate(*first, *second);
}

std::string primaryInterface() {
    std::ifstream routes("/proc/net/route");
    std::string line, iface, destination, gateway;
    std::getline(routes, line); // header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        if (fields >> iface >> destination && destination == "00000000") return iface;
    }
    return {};
}

std::optional<LinkCounters> readLinkCounters(const std::string& bsd) {
    if (bsd.empty()) return std::nullopt;
    std::ifstream dev("/proc/net/dev");
    std::string line;
    while (std::getline(dev, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != bsd) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t v[9];
        for (auto& x : v)
            if (!(fields >> x)) return std::nullopt;
        return LinkCounters{bsd, wallClock(), v[0], v[8]};
    }
    return std::nullopt;
}

std::optional<NetRate> linkRate(const LinkCounters& first, const LinkCounters& second) {
    if (first.bsd != second.bsd || second.at <= first.at) return std::nullopt;
    double dt = std::chrono::duration<double>(second.at - first.at).count();
    auto delta = [](std::uint64_t a, std::uint64_t b) { return double(std::uint32_t(std::uint32_t(b) - std::uint32_t(a))); };
    return NetRate{delta(first.inBytes, second.inBytes) / dt, delta(first.outBytes, second.outBytes) / dt};
}

} // namespace sweeply
