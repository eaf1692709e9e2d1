#pragma once
// The Requests tab's world for widget tests: a real engine over a fresh data folder, a capture
// controller over the held-answer fakes, a toaster that keeps every toast it was given, and flows fed
// through the controller as the engine would send them.
#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "Capture/ProxyController.hpp"
#include "CaptureFakes.hpp"
#include "Engine/Engine.hpp"
#include "FakeTimers.hpp"
#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "Shared/TempDir.hpp"

namespace sweeply::test {

struct RequestsWorld {
    TempDir data;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<Engine> engine;
    FakeTimers timers;
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    std::shared_ptr<FakeCA> ca = std::make_shared<FakeCA>();
    std::shared_ptr<ProxyController> proxy;
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::vector<Toast> toasts; // every toast shown, in order

    RequestsWorld() {
        kitApp();
        engine = Engine::create(Store{data.path}, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(),
                                nullptr, queue);
        ProxyController::Setup s;
        s.engine = runner;
        s.helper = helper;
        s.ca = ca;
        s.config = [e = std::weak_ptr(engine)] { return e.lock()->config(); };
        s.lanIPv4 = [] { return std::optional<std::string>("192.168.1.20"); };
        s.timers = &timers;
        s.store.defaults = std::make_shared<MemoryDefaults>();
        proxy = ProxyController::create(std::move(s));
        toaster->observers().observe("current", [this] {
            if (toaster->current()) toasts.push_back(*toaster->current());
        });
    }

    void capture(std::int64_t port = 9091) {
        proxy->start();
        runner->deliver({ProxyEvent::Ready{port, std::nullopt}});
        if (helper->waiting(FakeHelper::Kind::enable)) helper->answer(FakeHelper::Kind::enable);
    }
    // Flows as the engine reports them, applied to the store at once.
    void traffic(const std::vector<ProxyEvent>& events) {
        if (!proxy->state().live()) capture();
        for (const auto& e : events) runner->deliver(e);
        proxy->store().flush();
    }
    static ProxyEvent request(std::uint64_t id, const std::string& url, std::optional<std::int32_t> pid = std::nullopt) {
        return {ProxyRequest{.id = id, .pid = pid, .client = "127.0.0.1:5000", .method = "GET", .url = url,
                             .version = "HTTP/1.1", .at = dateFromSeconds(1740832496 + double(id))}};
    }
    static ProxyEvent response(std::uint64_t id, std::int64_t status) {
        return {ProxyResponse{.id = id, .status = status, .version = "HTTP/1.1",
                              .at = dateFromSeconds(1740832496.05 + double(id))}};
    }
    // Rules commands the engine received.
    std::vector<ProxyRules> rulesSent() const {
        std::vector<ProxyRules> out;
        for (const auto& c : runner->sent)
            if (const auto* r = std::get_if<EngineCommand::Rules>(&c.value)) out.push_back(r->rules);
        return out;
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            queue->drain();
            QCoreApplication::processEvents();
        }
    }
    std::string lastToast() const { return toasts.empty() ? "" : toasts.back().text; }
};

} // namespace sweeply::test
