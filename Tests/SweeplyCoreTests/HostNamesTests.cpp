#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Network/HostNames.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

// A resolver that answers only when told to, and records what it was asked.
struct StubResolver {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::optional<std::string>> answers; // released answers
    std::vector<std::string> asked;
    bool hangForever = false;

    std::optional<std::string> lookup(const std::string& a) {
        std::unique_lock lock(m);
        asked.push_back(a);
        cv.notify_all();
        cv.wait(lock, [&] { return !hangForever && answers.contains(a); });
        return answers[a];
    }
    void answer(const std::string& a, std::optional<std::string> name) {
        std::lock_guard lock(m);
        answers[a] = std::move(name);
        cv.notify_all();
    }
    void release() {
        std::lock_guard lock(m);
        hangForever = false;
        cv.notify_all();
    }
    std::size_t askedCount() {
        std::lock_guard lock(m);
        return asked.size();
    }
};

// Drains the queue until the condition holds or two seconds pass.
template <class F> bool drainUntil(ManualQueue& q, F done) {
    for (int i = 0; i < 400; ++i) {
        q.drain();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

} // namespace

TEST(HostNames, looksEachAddressUpOnceAtMostFourAtATime) {
    ManualQueue q;
    auto stub = std::make_shared<StubResolver>();
    {
        HostNames hosts(q, [stub](const std::string& a) { return stub->lookup(a); }, 10s);
        hosts.request({"*"});
        EXPECT_EQ(hosts.inFlight(), 0);
        std::set<std::string> ten;
        for (int i = 0; i < 10; ++i) ten.insert("192.0.2." + std::to_string(i));
        hosts.request(ten);
        hosts.request(ten); // asked before: nothing new
        EXPECT_EQ(hosts.inFlight(), 4);
        EXPECT_EQ(hosts.waiting(), 6u);

        stub->answer("192.0.2.0", "zero.example");
        stub->answer("192.0.2.1", std::nullopt);
        ASSERT_TRUE(drainUntil(q, [&] { return hosts.names().size() == 2; }));
        EXPECT_EQ(hosts.names().at("192.0.2.0"), "zero.example");
        EXPECT_EQ(hosts.names().at("192.0.2.1"), ""); // no name: the address stays shown
        EXPECT_EQ(hosts.inFlight(), 4);                // two slots freed, two waiting started
        EXPECT_EQ(hosts.waiting(), 4u);

        for (const auto& a : ten) stub->answer(a, std::nullopt);
        ASSERT_TRUE(drainUntil(q, [&] { return hosts.names().size() == 10; }));
        EXPECT_EQ(stub->askedCount(), 10u);
        hosts.request({"192.0.2.1"});
        EXPECT_EQ(hosts.inFlight(), 0);
    }
    q.drain();
}

// A resolver that never answers holds a slot only until the time-out, then the address reads as unnamed.
TEST(HostNames, unresponsiveResolverTimesOut) {
    ManualQueue q;
    auto stub = std::make_shared<StubResolver>();
    stub->hangForever = true;
    {
        HostNames hosts(q, [stub](const std::string& a) { return stub->lookup(a); }, 150ms);
        int notified = 0;
        hosts.observers().observe("names", [&] { ++notified; });
        hosts.request({"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4", "198.51.100.5"});
        EXPECT_EQ(hosts.inFlight(), 4);
        ASSERT_TRUE(drainUntil(q, [&] { return hosts.names().size() == 5; }));
        for (const auto& [a, n] : hosts.names()) EXPECT_EQ(n, "") << a;
        EXPECT_EQ(hosts.inFlight(), 0);
        EXPECT_GE(notified, 1);
    }
    stub->release();
    for (const auto& a : stub->asked) stub->answer(a, std::nullopt);
    std::this_thread::sleep_for(50ms); // let the stuck lookups end before the stub goes
    q.drain();
}

TEST(HostNames, pruneFollowsTheRows) {
    ManualQueue q;
    auto stub = std::make_shared<StubResolver>();
    {
        HostNames hosts(q, [stub](const std::string& a) { return stub->lookup(a); }, 10s);
        stub->answer("192.0.2.1", "a.example");
        stub->answer("192.0.2.2", "b.example");
        hosts.request({"192.0.2.1", "192.0.2.2"});
        ASSERT_TRUE(drainUntil(q, [&] { return hosts.names().size() == 2; }));
        hosts.prune({"192.0.2.2"});
        EXPECT_EQ(hosts.names(), (std::map<std::string, std::string>{{"192.0.2.2", "b.example"}}));
        hosts.request({"192.0.2.1"}); // forgotten, so asked again when it returns
        ASSERT_TRUE(drainUntil(q, [&] { return hosts.names().size() == 2; }));
        EXPECT_EQ(stub->askedCount(), 3u);
    }
    q.drain();
}

TEST(HostNamesReverse, nonAddressesNeverReachTheResolver) {
    for (const char* text : {"example.com", "", "*", "1.2.3", "fe80::zz%eth0"})
        EXPECT_EQ(HostNames::reverse(text), std::nullopt) << text;
}
