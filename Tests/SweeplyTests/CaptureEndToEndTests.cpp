// The capture controller with the real engine program: a curl request through it, to a server of the
// test's own on 127.0.0.1, arrives in the flow store; one that cannot connect is a failed row naming
// its target. Loopback only.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Capture/ProxyCA.hpp"
#include "Capture/ProxyController.hpp"
#include "CaptureFakes.hpp"
#include "FakeTimers.hpp"
#include "Model/Shell.hpp"
#include "RealEngineSetup.hpp"
#include "Shared/Loopback.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

// Answers one HTTP request on 127.0.0.1 with "hello", then closes.
class OneShotServer {
  public:
    OneShotServer() {
        const auto listener = Loopback::listen(4);
        fd_ = listener.fd;
        port_ = listener.port;
        if (port_ == 0) ADD_FAILURE() << "cannot listen on 127.0.0.1";
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return; // bounded: the test ends either way
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        Loopback::readRequestHead(c);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                  "5\r\nConnection: close\r\n\r\nhello";
        [[maybe_unused]] auto w = ::write(c, reply.data(), reply.size());
        ::close(c);
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(CaptureEndToEnd, curlThroughTheRealEngineArrivesAndAFailedConnectionIsOneRowNamingItsTarget) {
    TempDir dir;
    auto main = std::make_shared<ManualQueue>();
    FakeTimers timers;
    auto helper = std::make_shared<FakeHelper>();
    helper->approvalValue = HelperApproval::notRegistered; // this machine's proxy settings stay as they are
    auto ca = std::make_shared<KeychainProxyCA>(ProxyCASetup{.dir = dir.path / "data",
                                                             .main = main,
                                                             .home = dir.path.string(),
                                                             .roots = [] { return std::string("ROOTS\n"); },
                                                             .certutil = "",
                                                             .nssdb = dir.path / "nssdb"});
    const auto proxy = ProxyController::create(realEngineSetup(main, SWEEPLY_PROXY_DIR, helper, ca, timers));

    const auto until = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            main->drain();
            timers.advance(0.1); // the flow store's batches
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };

    proxy->start();
    ASSERT_TRUE(until([&] { return proxy->state().capturingState() != nullptr; }))
        << (proxy->state().failedState() ? proxy->state().failedState()->reason : "still starting");
    const std::int64_t port = proxy->state().capturingState()->port;
    // The engine made the authority; the store kept it.
    ASSERT_TRUE(until([&] { return ca->load().pair.has_value() && proxy->lastError() == std::nullopt; }));
    proxy->settle([] {});

    // A client whose CONNECT cannot reach its target (a port nobody listens on) fails before any request.
    const std::uint16_t closed = Loopback::refusedPort();
    const auto failed = Shell::run({"/usr/bin/curl", "-sS", "--max-time", "20", "--proxy",
                                    "http://127.0.0.1:" + std::to_string(port),
                                    "https://127.0.0.1:" + std::to_string(closed) + "/"},
                                   Environment{{"PATH", "/usr/bin:/bin"}}, 30);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->status, 0);

    OneShotServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hello";
    const auto r =
        Shell::run({"/usr/bin/curl", "-sS", "--max-time", "20", "--proxy",
                    "http://127.0.0.1:" + std::to_string(port), "-H", "X-Probe: through-the-controller", url},
                   Environment{{"PATH", "/usr/bin:/bin"}}, 30);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->out, "hello");

    const auto& store = proxy->store();
    ASSERT_TRUE(until([&] {
        for (const auto& [id, flow] : store.log().byID())
            if (flow.url == url && flow.response) return true;
        return false;
    }));
    const Flow* flow = nullptr;
    for (const auto& [id, f] : store.log().byID())
        if (f.url == url) flow = &f;
    // The engine reports in order, so the failed connection was reported before the good exchange: it
    // is one failed CONNECT row naming its target, never an empty one.
    ASSERT_EQ(store.log().byID().size(), 2u);
    const auto& rows = store.log().byID();
    const auto failedRows = std::count_if(rows.begin(), rows.end(), [&](const auto& e) {
        return e.second.error && e.second.method == "CONNECT" && e.second.host == "127.0.0.1" &&
               e.second.url == "127.0.0.1:" + std::to_string(closed);
    });
    EXPECT_EQ(failedRows, 1);
    for (const auto& [id, f] : store.log().byID()) {
        EXPECT_FALSE(f.url.empty()) << "a row without a URL: " << f.error.value_or("");
        EXPECT_FALSE(f.host.empty());
    }
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->method, "GET");
    EXPECT_EQ(flow->response->status, 200);
    EXPECT_NE(store.searchText().at(flow->id).find("x-probe: through-the-controller"), std::string::npos);
    if (flow->pid) {
        EXPECT_TRUE(store.pidNames().contains(*flow->pid));
    }

    bool stopped = false;
    proxy->stop([&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(proxy->state(), CaptureState::idle());
    // Not approved: this machine's proxy settings were never asked to change.
    EXPECT_EQ(helper->count(FakeHelper::Kind::enable), 0);
    EXPECT_EQ(helper->count(FakeHelper::Kind::disable), 0);
}

} // namespace
