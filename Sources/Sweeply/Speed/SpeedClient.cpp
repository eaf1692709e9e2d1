#include "Speed/SpeedClient.hpp"

#include "Kit/HttpGet.hpp"
#include "Network/SpeedSchedule.hpp"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace sweeply {

void SpeedTally::add(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    n_ += bytes;
}
void SpeedTally::addRtt(double ms) {
    std::lock_guard lock(mutex_);
    rtts_.push_back(ms);
}
std::int64_t SpeedTally::n() const {
    std::lock_guard lock(mutex_);
    return n_;
}
std::vector<double> SpeedTally::rtts() const {
    std::lock_guard lock(mutex_);
    return rtts_;
}

namespace {

SpeedError cancelledError() {
    return {SpeedError::Kind::cancelled, "cancelled"};
}

// Waits for a flag set by another thread, at most `secs`, and wakes early on cancellation.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    void set() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
    bool waitFor(double secs) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::duration<double>(secs), [this] { return done; });
    }
};

} // namespace

SpeedClient::SpeedClient(Config config) : config_(std::move(config)) {}

SpeedClient::Measured SpeedClient::measureWithHost(bool isAuto, const std::shared_ptr<SpeedCancel>& outer) const {
    auto task = outer->child();
    SpeedTally tally;
    std::string picked;
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<SpeedTest::Outcome> first;

    std::thread runner([&] {
        auto outcome = run(isAuto, task, tally, picked);
        std::lock_guard lock(mutex);
        if (!first) first = std::move(outcome);
        cv.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        auto limit = std::chrono::duration<double>(config_.timeoutSecs.value_or(SpeedTest::timeout(isAuto)));
        if (!cv.wait_for(lock, limit, [&] { return first.has_value() || outer->cancelled(); }) || !first)
            first = SpeedTest::Failed{"timed out", tally.n()};
    }
    // Every connection of the run is cancelled through its hook; the run ends before this returns.
    task->cancel();
    runner.join();
    return {std::move(*first), picked};
}

SpeedTest::Outcome SpeedClient::run(bool isAuto, const std::shared_ptr<SpeedCancel>& task, SpeedTally& tally,
                                    std::string& picked) const {
    auto failedBy = [&](std::string reason) -> SpeedTest::Outcome {
        if (task->cancelled()) return SpeedTest::Failed{"timed out", tally.n()};
        return SpeedTest::Failed{std::move(reason), tally.n()};
    };
    std::vector<SpeedServer> servers;
    {
        auto answer = config_.directory ? config_.directory(task) : SpeedDirectoryAnswer{};
        if (task->cancelled()) return SpeedTest::Failed{"timed out", tally.n()};
        // Names what could not be reached: a link can be up while the name or the host is not.
        if (answer.kind == SpeedDirectoryAnswer::Kind::offline)
            return SpeedTest::Failed{"couldn't reach " + (answer.host.empty() ? std::string("the server list") : answer.host), 0};
        if (answer.kind != SpeedDirectoryAnswer::Kind::body)
            return SpeedTest::Failed{answer.error.empty() ? std::string("no server") : answer.error, 0};
        try {
            servers = SpeedServer::decode(answer.body);
        } catch (const std::exception&) {
            return SpeedTest::Failed{"no server", 0};
        }
    }
    auto host = nearest(servers, task);
    if (!host) return task->cancelled() ? failedBy("") : SpeedTest::Failed{"no server", 0};
    picked = *host;

    double latency = 0, down = 0, up = 0;
    SpeedTally loaded;
    try {
        latency = SpeedConn::with(*host, task, [](SpeedConn& c) {
            std::vector<double> rtts;
            for (int i = 0; i < 5; ++i) rtts.push_back(c.ping());
            return SpeedTest::median(rtts);
        });
        double secs = config_.phaseSecs.value_or(SpeedTest::duration(isAuto));
        down = phase(*host, false, secs, task, tally, loaded);
        up = phase(*host, true, secs, task, tally, loaded);
    } catch (const std::exception&) {
        return failedBy("no result");
    }
    auto bytes = tally.n();
    // NaN compares false, so it fails here too.
    if (!(down > 0) || !(up > 0)) return SpeedTest::Failed{"no result", bytes};
    return SpeedResult{.at = std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()),
                       .down = down,
                       .up = up,
                       .latency = latency,
                       .loadedLatency = SpeedTest::median(loaded.rtts()),
                       .bytes = bytes,
                       .interface = config_.interface ? config_.interface() : std::string(),
                       .auto_ = isAuto};
}

std::optional<std::string> SpeedClient::nearest(const std::vector<SpeedServer>& servers,
                                                 const std::shared_ptr<SpeedCancel>& task) const {
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> finished; // in the order the probes finished
    std::vector<std::thread> children;
    for (const auto& server : servers) {
        children.emplace_back([&, host = server.host] {
            auto probe = task->child();
            auto latch = std::make_shared<Latch>();
            double best = std::numeric_limits<double>::infinity();
            bool answered = false;
            std::thread prober([&] {
                try {
                    best = SpeedConn::with(host, probe, [](SpeedConn& c) {
                        double least = std::numeric_limits<double>::infinity();
                        for (int i = 0; i < 3; ++i) least = std::min(least, c.ping());
                        return least;
                    });
                    answered = true;
                } catch (const std::exception&) {
                }
                latch->set();
            });
            auto stop = task->onCancel([latch] { latch->set(); });
            bool inTime = latch->waitFor(config_.probeSecs);
            task->remove(stop);
            probe->cancel();
            prober.join();
            std::lock_guard lock(mutex);
            finished.emplace_back(host, inTime && answered && !task->cancelled()
                                            ? best
                                            : std::numeric_limits<double>::infinity());
        });
    }
    for (auto& child : children) child.join();
    std::optional<std::string> chosen;
    double least = std::numeric_limits<double>::infinity();
    for (const auto& [host, rtt] : finished) {
        if (rtt < least) {
            least = rtt;
            chosen = host;
        }
    }
    return chosen;
}

double SpeedClient::phase(const std::string& host, bool upload, double secs, const std::shared_ptr<SpeedCancel>& task,
                          SpeedTally& tally, SpeedTally& loaded) {
    auto group = task->child();
    const auto base = tally.n();
    std::vector<std::thread> children;
    for (int i = 0; i < streams; ++i) {
        children.emplace_back([&] {
            try {
                upload ? uploadStream(host, group, tally) : downloadStream(host, group, tally);
            } catch (const std::exception&) {
                // A failed stream ends alone; the others go on.
            }
        });
    }
    children.emplace_back([&] {
        try {
            SpeedConn::with(host, group, [&](SpeedConn& c) {
                for (;;) {
                    loaded.addRtt(c.ping());
                    if (!group->sleep(0.25)) throw cancelledError();
                }
            });
        } catch (const std::exception&) {
        }
    });
    // Connecting and greeting count as part of the phase.
    const auto start = std::chrono::steady_clock::now();
    std::vector<SpeedSample> samples;
    bool cancelled = false;
    for (;;) {
        if (!task->sleep(0.1)) {
            cancelled = true;
            break;
        }
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        samples.push_back({t, tally.n() - base});
        if (t >= secs) break;
    }
    group->cancel();
    for (auto& child : children) child.join();
    if (cancelled) throw cancelledError();
    return SpeedSampling::typical(samples);
}

void SpeedClient::downloadStream(const std::string& host, const std::shared_ptr<SpeedCancel>& task, SpeedTally& tally) {
    SpeedConn::with(host, task, [&](SpeedConn& c) {
        const std::string request = "DOWNLOAD " + std::to_string(downloadRequest) + "\n";
        std::vector<char> chunk(largestRead);
        c.send(request);
        std::int64_t since = 0;
        for (;;) {
            auto n = std::int64_t(c.receive(chunk.data(), chunk.size()));
            tally.add(n);
            since += n;
            // What arrived beyond the request is not carried over.
            if (since >= downloadRequest) {
                c.send(request);
                since = 0;
            }
        }
    });
}

void SpeedClient::uploadStream(const std::string& host, const std::shared_ptr<SpeedCancel>& task, SpeedTally& tally) {
    std::string block = "UPLOAD " + std::to_string(uploadBlock) + " 0\n";
    block.resize(uploadBlock, '\0');
    SpeedConn::with(host, task, [&](SpeedConn& c) {
        std::thread sender([&] {
            try {
                for (;;) c.send(block);
            } catch (const std::exception&) {
            }
            c.cancel(); // ends the reader's pending read
        });
        std::exception_ptr failure;
        try {
            for (;;) {
                if (!c.line().starts_with("OK")) throw SpeedError(SpeedError::Kind::badResponse, "bad server response");
                tally.add(std::int64_t(uploadBlock));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        c.cancel();
        sender.join();
        std::rethrow_exception(failure);
    });
}

std::function<SpeedDirectoryAnswer(const std::shared_ptr<SpeedCancel>&)> speedDirectory(std::string origin) {
    return [origin](const std::shared_ptr<SpeedCancel>& task) {
        const QUrl url(QString::fromStdString(origin + "/api/js/servers?engine=js&limit=10"));
        QEventLoop loop;
        std::optional<HttpReply> reply;
        // The request belongs to this thread and ends with `context`, answered or not.
        QObject context;
        httpGet(&context, url, 10'000, [&](HttpReply r) {
            reply = std::move(r);
            loop.quit();
        });
        QTimer poll; // the cancellation is seen within a tenth of a second
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (task->cancelled()) loop.quit();
        });
        poll.start(100);
        loop.exec();
        SpeedDirectoryAnswer answer;
        answer.host = url.host().toStdString();
        switch (reply ? reply->failure : HttpReply::Failure::other) {
        case HttpReply::Failure::none:
            answer.kind = SpeedDirectoryAnswer::Kind::body;
            answer.body = reply->body.toStdString();
            break;
        case HttpReply::Failure::unreachable:
            answer.kind = SpeedDirectoryAnswer::Kind::offline;
            break;
        case HttpReply::Failure::unavailable:
            answer.kind = SpeedDirectoryAnswer::Kind::failed;
            answer.error = reply->error.toStdString();
            break;
        case HttpReply::Failure::other:
            answer.kind = SpeedDirectoryAnswer::Kind::failed;
        }
        return answer;
    };
}

} // namespace sweeply
