#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Capture/FlowStore.hpp"
#include "CaptureFakes.hpp"
#include "FakeTimers.hpp"

using namespace sweeply;

namespace {

ProxyEvent request(std::uint64_t id, std::optional<std::int32_t> pid = std::nullopt,
                   std::string client = "127.0.0.1:5000") {
    return {ProxyRequest{.id = id,
                         .pid = pid,
                         .client = std::move(client),
                         .method = "POST",
                         .url = "http://API.test/Items",
                         .headers = {{"Accept", "Text/Plain"}}}};
}
ProxyEvent response(std::uint64_t id, std::int64_t status = 201) {
    return {ProxyResponse{.id = id, .status = status, .headers = {{"Server", "Tiny"}}}};
}
ProxyEvent message(std::uint64_t id) {
    return {ProxyWSMessage{.id = id, .opcode = "text", .data = toBytes("hi"), .length = 2}};
}

struct FlowStoreTest : ::testing::Test {
    FakeTimers timers;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::map<std::int32_t, std::string> running{{10, "curl"}};
    std::vector<std::int32_t> lookups;
    std::int64_t maxFlows = 100;

    std::shared_ptr<FlowStore> make() {
        return FlowStore::create({.interval = 0.1,
                                  .timers = &timers,
                                  .defaults = defaults,
                                  .processName = [this](std::int32_t pid) -> std::optional<std::string> {
                                      lookups.push_back(pid);
                                      const auto it = running.find(pid);
                                      if (it == running.end()) return std::nullopt;
                                      return it->second;
                                  },
                                  .maxFlows = maxFlows});
    }
};

TEST_F(FlowStoreTest, pinsAreLoadedNormalisedAndWrittenBackSorted) {
    defaults->values["requestPins"] = {"host:b", "app:a", "neither", "app:a", "app:", "host:"};
    const auto store = make();
    EXPECT_EQ(store->pins(), (std::set<SidebarPick>{SidebarPick::app("a"), SidebarPick::host("b"),
                                                    SidebarPick::app(""), SidebarPick::host("")}));
    EXPECT_EQ(defaults->values["requestPins"],
              (std::vector<std::string>{"app:", "app:a", "host:", "host:b"}));

    int heard = 0;
    store->observers().observe("pins", [&] { ++heard; });
    const int writes = defaults->writes;
    store->setPins(store->pins()); // unchanged: stored, not announced
    EXPECT_EQ(defaults->writes, writes + 1);
    EXPECT_EQ(heard, 0);
    store->setPins({SidebarPick::host("z"), SidebarPick::all(), SidebarPick::pinned()});
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(defaults->values["requestPins"], std::vector<std::string>{"host:z"});

    defaults->values.clear();
    EXPECT_TRUE(make()->pins().empty()); // nothing stored
    EXPECT_EQ(defaults->values["requestPins"], std::vector<std::string>{});
}

TEST_F(FlowStoreTest, eventsBeforeTheFlushWakesMakeOneBatchAndOneRevision) {
    const auto store = make();
    int revisions = 0, logs = 0;
    store->observers().observe("revision", [&] { ++revisions; });
    store->observers().observe("log", [&] { ++logs; });
    for (std::uint64_t id = 1; id <= 50; ++id) store->enqueue(request(id));
    timers.advance(0.09);
    EXPECT_TRUE(store->log().byID().empty());
    store->enqueue(response(1));
    timers.advance(0.01); // one interval after the first event, not the last
    EXPECT_EQ(store->log().byID().size(), 50u);
    ASSERT_TRUE(store->log().byID().at(1).response);
    EXPECT_EQ(store->revision(), 1);
    EXPECT_EQ(revisions, 1);
    EXPECT_EQ(logs, 1);

    store->flush(); // nothing queued
    timers.advance(5);
    EXPECT_EQ(store->revision(), 1);
}

TEST_F(FlowStoreTest, processesAreNamedAsTheirRequestsArriveAndGoneOnesByTheirPid) {
    const auto store = make();
    store->enqueue(request(1, 10));
    store->enqueue(request(2, 77));
    store->enqueue({ProxyTunnel{.id = 3, .pid = 77, .client = "127.0.0.1:1", .host = "x.test"}});
    running[77] = "came back"; // a new process at the pid names its own requests only
    store->enqueue(request(4, 77));
    store->enqueue(request(5)); // no process: nothing to look up
    EXPECT_EQ(lookups, (std::vector<std::int32_t>{10, 77, 77, 77}));
    EXPECT_EQ(store->pidNames(), (std::map<std::int32_t, std::string>{{10, "curl"}, {77, "came back"}}));
    store->flush();
    EXPECT_NE(store->searchText().at(2).find("\npid 77\n"), std::string::npos);
    const auto& flows = store->log().byID();
    EXPECT_EQ(flows.at(3).process, std::nullopt);
    EXPECT_EQ(flows.at(4).process, "came back");

    store->clear();
    EXPECT_TRUE(store->pidNames().empty());
    running.erase(77);
    store->enqueue(request(6, 77));
    EXPECT_EQ(store->pidNames().at(77), "pid 77");
}

// The engine names a client while it runs; a short-lived one is gone by the time the app could read it.
TEST_F(FlowStoreTest, theEnginesNameForAPidWinsOverTheAppsOwnRead) {
    const auto store = make();
    auto named = request(1, 55);
    std::get<ProxyRequest>(named.value).process = "curl";
    store->enqueue(named);
    store->enqueue(request(2, 55)); // without one, and gone: the last name seen at the pid
    store->enqueue({ProxyTunnel{.id = 3, .pid = 77, .client = "127.0.0.1:1", .host = "x.test"}});
    store->enqueue({ProxyTunnel{.id = 4, .pid = 77, .process = "wget", .client = "127.0.0.1:2", .host = "x.test"}});
    EXPECT_EQ(lookups, (std::vector<std::int32_t>{55, 77}));
    EXPECT_EQ(store->pidNames(), (std::map<std::int32_t, std::string>{{55, "curl"}, {77, "wget"}}));
    store->flush();
    EXPECT_NE(store->searchText().at(2).find("\ncurl\n"), std::string::npos);
}

// A pid passes on when its process ends (at once where pids wrap): each flow keeps the name it came with.
TEST_F(FlowStoreTest, aLaterProcessAtTheSamePidDoesNotRenameEarlierFlows) {
    const auto store = make();
    const auto by = [](std::uint64_t id, const char* process) {
        auto e = request(id, 55);
        std::get<ProxyRequest>(e.value).process = process;
        return e;
    };
    store->enqueue(by(1, "curl"));
    store->flush();
    store->enqueue(by(2, "make"));
    running[55] = "cc";
    store->enqueue(request(3, 55)); // unnamed by the engine: the process there now
    store->enqueue({ProxyTunnel{.id = 4, .pid = 55, .client = "127.0.0.1:1", .host = "x.test"}});
    store->flush();

    const AppNames names(nullptr, store->pidNames());
    const auto& flows = store->log().byID();
    const std::pair<std::uint64_t, const char*> expected[] = {{1, "curl"}, {2, "make"}, {3, "cc"}, {4, "cc"}};
    for (const auto& [id, name] : expected) {
        EXPECT_EQ(names.name(flows.at(id)), name) << id;
        const std::string& text = store->searchText().at(id), line = std::string("\n") + name;
        EXPECT_TRUE(text.find(line + "\n") != std::string::npos || text.ends_with(line)) << id << ": " << text;
    }
}

TEST_F(FlowStoreTest, searchTextsFollowTouchedAndEvictedFlows) {
    maxFlows = 3;
    const auto store = make();
    store->enqueue(request(1, 10));
    store->enqueue(request(2, std::nullopt, "192.168.1.9:4000"));
    store->flush();
    const auto& text = store->searchText();
    EXPECT_EQ(text.at(1), "http://api.test/items\npost\n\ncurl\naccept: text/plain");
    EXPECT_EQ(text.at(2), "http://api.test/items\npost\n\ndevice 192.168.1.9\naccept: text/plain");

    store->enqueue(response(1));
    store->enqueue(message(1)); // messages never recompute it
    store->flush();
    EXPECT_EQ(text.at(1), "http://api.test/items\npost\n201\ncurl\naccept: text/plain\nserver: tiny");

    // Three more flows evict the oldest two.
    store->enqueue(request(3));
    store->enqueue(request(4));
    store->enqueue(request(5));
    store->enqueue(response(2)); // late for an evicted flow: its text goes with this batch
    store->flush();
    EXPECT_FALSE(store->log().byID().contains(1));
    EXPECT_FALSE(text.contains(2));
    EXPECT_EQ(text.size(), store->log().byID().size()); // pruned once they outnumbered the flows
    for (const auto& [id, _] : text) EXPECT_TRUE(store->log().byID().contains(id));
}

TEST_F(FlowStoreTest, clearAppliesWhatIsQueuedThenForgetsEverything) {
    const auto store = make();
    store->enqueue(request(1, 10));
    store->clear();
    EXPECT_EQ(store->revision(), 2); // the flush, then the clear
    EXPECT_TRUE(store->log().byID().empty());
    EXPECT_TRUE(store->searchText().empty());
    store->enqueue(response(1)); // for a flow cleared away: ignored
    timers.advance(0.1);
    EXPECT_TRUE(store->log().byID().empty());
    EXPECT_EQ(store->revision(), 3);
    store->clear(); // nothing queued: one step
    EXPECT_EQ(store->revision(), 4);
}

TEST_F(FlowStoreTest, aNewSessionPlacesTheNextRunsIdsAboveTheOldOnes) {
    const auto store = make();
    store->enqueue(request(1));
    store->newSession(); // applies what was queued first
    EXPECT_EQ(store->log().byID().size(), 1u);
    store->enqueue(request(1)); // the new engine starts counting again
    store->flush();
    EXPECT_EQ(store->log().byID().size(), 2u);
    EXPECT_EQ(store->searchText().size(), 2u);
}

} // namespace
