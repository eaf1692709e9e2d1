#include "Speed/SpeedConn.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <QString>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <thread>

namespace sweeply {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---- cancellation ----

std::shared_ptr<SpeedCancel> SpeedCancel::make() {
    return std::shared_ptr<SpeedCancel>(new SpeedCancel());
}

SpeedCancel::~SpeedCancel() {
    if (parent_) parent_->remove(parentHook_);
}

std::shared_ptr<SpeedCancel> SpeedCancel::child() {
    auto kid = make();
    kid->parent_ = shared_from_this();
    std::weak_ptr<SpeedCancel> weak = kid;
    kid->parentHook_ = onCancel([weak] {
        if (auto k = weak.lock()) k->cancel();
    });
    return kid;
}

bool SpeedCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void SpeedCancel::cancel() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        hooks.swap(hooks_);
    }
    wake_.notify_all();
    for (auto& [id, hook] : hooks) hook();
}

std::uint64_t SpeedCancel::onCancel(std::function<void()> hook) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            hooks_.emplace_back(next_, std::move(hook));
            return next_++;
        }
    }
    hook();
    return 0;
}

void SpeedCancel::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

bool SpeedCancel::sleep(double secs) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::duration<double>(secs), [this] { return cancelled_; });
}

// ---- the speed-test queue: one thread runs every connection's completions ----

namespace {

struct Queue {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~Queue() {
        guard.reset();
        io.stop();
        thread.join();
    }
};

asio::io_context& queue() {
    static Queue q;
    return q.io;
}

SpeedError errorFor(const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
        return {SpeedError::Kind::cancelled, "cancelled"};
    if (ec == asio::error::eof || ec == asio::error::connection_reset)
        return {SpeedError::Kind::lost, "network connection lost"};
    return {SpeedError::Kind::failed, ec.message()};
}

} // namespace

struct SpeedConn::Impl {
    SpeedConn::Endpoint endpoint;
    tcp::socket socket{queue()};
    tcp::resolver resolver{queue()};
    bool cancelled = false; // touched on the queue only

    using Done = std::function<void(boost::system::error_code, std::size_t)>;

    // Runs one asynchronous operation on the queue and waits for its completion.
    static std::size_t await(const std::shared_ptr<Impl>& self, std::function<void(Impl&, Done)> start) {
        std::promise<std::pair<boost::system::error_code, std::size_t>> done;
        auto result = done.get_future();
        asio::post(queue(), [&] {
            if (self->cancelled) return done.set_value({asio::error::operation_aborted, 0});
            start(*self, [&done](boost::system::error_code ec, std::size_t n) { done.set_value({ec, n}); });
        });
        auto [ec, n] = result.get();
        if (ec) throw errorFor(ec);
        return n;
    }
};

SpeedConn::Endpoint SpeedConn::endpoint(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        auto colon = text.find(':');
        auto piece = text.substr(0, colon);
        if (!piece.empty()) pieces.push_back(piece);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    Endpoint e;
    if (!pieces.empty()) e.host = std::string(pieces[0]);
    if (pieces.size() > 1) {
        unsigned port = 0;
        auto p = pieces[1];
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
        if (ec == std::errc() && end == p.data() + p.size() && port <= 65535) e.port = std::uint16_t(port);
    }
    return e;
}

SpeedConn::SpeedConn(std::string_view hostString) : impl_(std::make_shared<Impl>()) {
    impl_->endpoint = endpoint(hostString);
}

// The socket is closed on the queue, where its pending completions run; the posted close keeps it alive.
SpeedConn::~SpeedConn() {
    cancel();
}

std::function<void()> SpeedConn::canceller() const {
    return [impl = impl_] {
        asio::post(queue(), [impl] {
            impl->cancelled = true;
            impl->resolver.cancel();
            boost::system::error_code ignored;
            impl->socket.close(ignored);
        });
    };
}

void SpeedConn::cancel() {
    if (impl_) canceller()();
}

void SpeedConn::start() {
    if (impl_->endpoint.host.empty()) throw SpeedError(SpeedError::Kind::failed, "no host");
    Impl::await(impl_, [self = impl_](Impl& c, Impl::Done done) {
        c.resolver.async_resolve(
            c.endpoint.host, std::to_string(c.endpoint.port),
            [self, done](boost::system::error_code ec, tcp::resolver::results_type found) {
                if (!ec && self->cancelled) ec = asio::error::operation_aborted;
                if (ec) return done(ec, 0);
                asio::async_connect(self->socket, found, [self, done](boost::system::error_code ec, const tcp::endpoint&) {
                    if (!ec) self->socket.set_option(tcp::no_delay(true), ec);
                    done(ec, 0);
                });
            });
    });
}

void SpeedConn::send(std::string_view bytes) {
    Impl::await(impl_, [bytes](Impl& c, Impl::Done done) {
        asio::async_write(c.socket, asio::buffer(bytes.data(), bytes.size()), std::move(done));
    });
}

std::size_t SpeedConn::receive(char* into, std::size_t max) {
    return Impl::await(impl_, [into, max](Impl& c, Impl::Done done) {
        c.socket.async_read_some(asio::buffer(into, max), std::move(done));
    });
}

std::string SpeedConn::line() {
    std::size_t lf;
    while ((lf = buf_.find('\n')) == std::string::npos) {
        if (buf_.size() >= maxLine) throw SpeedError(SpeedError::Kind::badResponse, "line too long");
        char chunk[4096];
        auto n = receive(chunk, sizeof chunk);
        buf_.append(chunk, n);
    }
    auto text = QString::fromUtf8(buf_.data(), qsizetype(lf)).toStdString();
    buf_.erase(0, lf + 1);
    return text;
}

double SpeedConn::ping() {
    auto t0 = std::chrono::steady_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    send("PING " + std::to_string(ms) + "\n");
    if (!line().starts_with("PONG")) throw SpeedError(SpeedError::Kind::badResponse, "bad server response");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace sweeply
