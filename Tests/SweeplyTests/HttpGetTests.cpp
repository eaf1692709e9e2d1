// Requests through the HTTP module against a loopback stand-in: what a reply carries, how a request
// fails, that the answer comes on the asking thread, and that a request ends with its context.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kit/HttpGet.hpp"
#include "Shared/Loopback.hpp"
#include "Shared/TestApp.hpp"

using namespace sweeply;

namespace {

// Answers "/ok" and "/missing"; holds any other request open, saying nothing, until the client leaves.
class StandIn {
  public:
    StandIn() {
        const auto listener = Loopback::listen(8);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~StandIn() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    QUrl url(const std::string& path) const {
        return QUrl(QString::fromStdString("http://127.0.0.1:" + std::to_string(port_) + path));
    }
    // Silent requests that arrived, and those whose client went away.
    int held() const { return held_; }
    int left() const { return left_; }

  private:
    void serve() {
        std::vector<std::thread> clients;
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            clients.emplace_back([this, fd] { answer(fd); });
        for (auto& c : clients) c.join();
    }
    void answer(int fd) {
        const std::string head = Loopback::readRequestHead(fd);
        const auto reply = [&](const std::string& status, const std::string& body) {
            const std::string out = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body;
            (void)!::write(fd, out.data(), out.size());
        };
        if (head.starts_with("GET /ok ")) {
            reply("200 OK", "hello");
        } else if (head.starts_with("GET /missing ")) {
            reply("404 Not Found", "gone");
        } else {
            ++held_;
            char c;
            while (::read(fd, &c, 1) > 0) {
            }
            ++left_;
        }
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> held_ = 0, left_ = 0;
};

bool spinUntil(const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ready();
}

std::optional<HttpReply> fetch(const QUrl& url, int timeoutMs) {
    QObject context;
    std::optional<HttpReply> got;
    httpGet(&context, url, timeoutMs, [&](HttpReply r) { got = std::move(r); });
    spinUntil([&] { return got.has_value(); });
    return got;
}

} // namespace

TEST(HttpGet, repliesAndFailures) {
    app();
    StandIn server;
    using F = HttpReply::Failure;
    struct Case {
        const char* name;
        QUrl url;
        int timeoutMs;
        F failure;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"an answer", server.url("/ok"), 10'000, F::none, 200, "hello"},
        {"an HTTP error keeps its body", server.url("/missing"), 10'000, F::other, 404, "gone"},
        {"no data in time", server.url("/silent"), 300, F::other, 0, ""},
        {"refused", QUrl(QString("http://127.0.0.1:%1/").arg(Loopback::refusedPort())), 10'000, F::other, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = fetch(c.url, c.timeoutMs);
        ASSERT_TRUE(reply) << "no answer";
        EXPECT_EQ(reply->failure, c.failure);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->error.isEmpty(), c.failure == F::none) << reply->error.toStdString();
    }
}

// The speed test asks from a thread of its own, running a loop only while it waits.
TEST(HttpGet, answersOnTheAskingThread) {
    app();
    StandIn server;
    std::optional<HttpReply> got;
    std::thread::id askedFrom, answeredOn;
    std::thread asker([&] {
        askedFrom = std::this_thread::get_id();
        QEventLoop loop;
        QObject context;
        httpGet(&context, server.url("/ok"), 10'000, [&](HttpReply r) {
            answeredOn = std::this_thread::get_id();
            got = std::move(r);
            loop.quit();
        });
        loop.exec();
    });
    asker.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "hello");
    EXPECT_EQ(answeredOn, askedFrom);
}

// A request ends with its context: before its answer it is cancelled (the server sees the client go) and
// never answers; from inside its answer the context may go too.
TEST(HttpGet, endsWithItsContext) {
    app();
    StandIn server;
    int answers = 0;
    {
        auto context = std::make_unique<QObject>();
        httpGet(context.get(), server.url("/silent"), 10'000, [&](HttpReply) { ++answers; });
        ASSERT_TRUE(spinUntil([&] { return server.held() == 1; }));
    }
    EXPECT_TRUE(spinUntil([&] { return server.left() == 1; })) << "the request was left running";
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(answers, 0);

    auto* context = new QObject;
    httpGet(context, server.url("/ok"), 10'000, [&](HttpReply r) {
        ++answers;
        EXPECT_EQ(r.body, "hello");
        delete context;
    });
    EXPECT_TRUE(spinUntil([&] { return answers == 1; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}
