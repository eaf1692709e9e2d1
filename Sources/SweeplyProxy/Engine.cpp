// The capture engine: listeners, HTTP forwarding, CONNECT tunnels and TLS interception.
// One thread per client connection with blocking I/O; a reaper thread closes idle connections.
#include "Engine.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "Authority.hpp"
#include "Capture/ProxyProtocol.hpp"
#include "SocketOwner.hpp"

namespace sweeply::proxy {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCaptureLimit = 10 * 1024 * 1024; // bytes of a body or message put in an event
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 1024ull * 1024 * 1024; // bodies are held whole while forwarded
constexpr int kMaxClients = 1024;
constexpr auto kIdle = std::chrono::seconds(60);
constexpr int kFirstPort = 9091, kLastPort = 9111;

Date now() {
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

std::string_view sv(beast::string_view s) {
    return {s.data(), s.size()};
}

std::string versionText(unsigned v) {
    return "HTTP/" + std::to_string(v / 10) + "." + std::to_string(v % 10);
}

template <class Fields> std::vector<ProxyHeader> headersOf(const Fields& f) {
    std::vector<ProxyHeader> out;
    for (const auto& h : f) out.push_back({std::string(h.name_string()), std::string(h.value())});
    return out;
}

Bytes captured(const std::string& body, bool& truncated) {
    truncated = body.size() > kCaptureLimit;
    const auto n = std::min(body.size(), kCaptureLimit);
    return Bytes(body.begin(), body.begin() + std::ptrdiff_t(n));
}

// One line per event, in order, written by a thread of its own: a reader slow to drain stdout (a large
// body's event exceeds the pipe buffer) must never stall the connection that produced the event.
class Output {
  public:
    Output() : writer_([this] { run(); }) {}
    ~Output() { finish(); }

    void send(const ProxyEvent& e) {
        std::string line = e.line();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(line));
        }
        ready_.notify_one();
    }

    // Writes everything queued so far, then stops; later events are dropped.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        if (writer_.joinable()) writer_.join();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::deque<std::string> batch;
            batch.swap(queue_);
            lock.unlock();
            for (const auto& line : batch) std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool done_ = false;
    std::thread writer_; // last: starts once the rest exists
};

// Loopback, link-local and unspecified addresses: what only this machine can reach.
bool privateToMachine(const net::ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return b[0] == 127 || b[0] == 0 || (b[0] == 169 && b[1] == 254);
    }
    const auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) return privateToMachine(net::ip::make_address_v4(net::ip::v4_mapped, v6));
    return v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || v6.is_v4_compatible();
}

// A registered connection: its sockets, for the reaper, `rules` and `stop` to shut down.
struct Conn {
    std::mutex mutex;
    std::vector<int> fds;
    std::string host;               // the CONNECT host, for rule changes
    std::optional<bool> decrypted;  // set for CONNECT sessions
    std::atomic<Clock::rep> lastActive{Clock::now().time_since_epoch().count()};

    void touch() { lastActive = Clock::now().time_since_epoch().count(); }
    void add(int fd) {
        std::lock_guard lock(mutex);
        fds.push_back(fd);
    }
    void remove(int fd) {
        std::lock_guard lock(mutex);
        std::erase(fds, fd);
    }
    void shutdownAll() {
        std::lock_guard lock(mutex);
        for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
};

struct Target {
    std::string host; // without brackets
    std::uint16_t port = 80;
    std::string path;
};

// "host:port" or "[v6]:port"; the default port when none is written.
std::optional<std::pair<std::string, std::uint16_t>> splitAuthority(std::string_view a, std::uint16_t dflt) {
    std::string host;
    std::string_view rest;
    if (a.starts_with('[')) {
        const auto close = a.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = std::string(a.substr(1, close - 1));
        rest = a.substr(close + 1);
    } else {
        const auto colon = a.rfind(':');
        host = std::string(a.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : a.substr(colon);
    }
    std::uint16_t port = dflt;
    if (!rest.empty()) {
        if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
        unsigned v = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + unsigned(c - '0');
        }
        if (v == 0 || v > 65535) return std::nullopt;
        port = std::uint16_t(v);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '?' || c == '#') return std::nullopt;
    return std::pair{host, port};
}

std::optional<Target> absoluteTarget(std::string_view t) {
    constexpr std::string_view scheme = "http://";
    if (t.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(t[i])) != scheme[i]) return std::nullopt;
    t.remove_prefix(scheme.size());
    const auto slash = t.find_first_of("/?");
    const auto auth = splitAuthority(t.substr(0, slash), 80);
    if (!auth) return std::nullopt;
    std::string path = slash == std::string_view::npos ? "/" : std::string(t.substr(slash));
    if (path.starts_with('?')) path.insert(0, "/");
    return Target{auth->first, auth->second, path};
}

std::string hostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string originUrl(const char* scheme, const std::string& host, std::uint16_t port, std::uint16_t dflt) {
    std::string url = std::string(scheme) + "://" + hostForUrl(host);
    if (port != dflt) url += ":" + std::to_string(port);
    return url;
}

// ALPN: clients are offered http/1.1 only; one that offers nothing else gets no protocol.
int selectHttp11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                 void*) {
    static const unsigned char h11[] = "\x08http/1.1";
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outlen, h11, sizeof h11 - 1, in, inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

class Engine;

// The upstream end of a client connection: plain or TLS, kept open for keep-alive.
struct Upstream {
    std::string host;
    std::uint16_t port = 0;
    std::unique_ptr<tcp::socket> sock;
    std::unique_ptr<ssl::stream<tcp::socket&>> tls;
    beast::flat_buffer buffer;

    bool open() const { return sock && sock->is_open(); }
    int fd() { return sock->native_handle(); }
};

class Engine {
  public:
    explicit Engine(Output& out) : out_(out), io_(), clientTls_(ssl::context::tls_client) {
        clientTls_.set_default_verify_paths(); // the system's store; SSL_CERT_FILE adds to it
        clientTls_.set_verify_mode(ssl::verify_peer);
        SSL_CTX_set_min_proto_version(clientTls_.native_handle(), TLS1_2_VERSION);
        static const unsigned char h11[] = "\x08http/1.1";
        SSL_CTX_set_alpn_protos(clientTls_.native_handle(), h11, sizeof h11 - 1);
    }

    // Answers with the `ca` and `ready` events, or `stopped` with the reason it cannot run.
    bool start(const EngineCommand::Start& s) {
        if (s.caCertPEM && s.caKeyPEM) {
            auto loaded = Authority::load(*s.caCertPEM, *s.caKeyPEM);
            if (!loaded) {
                out_.send({ProxyEvent::Stopped{"the certificate authority given cannot be read"}});
                return false;
            }
            ca_.emplace(std::move(*loaded));
        } else {
            ca_.emplace(Authority::create());
            out_.send({ProxyEvent::Ca{ca_->certPEM(), ca_->keyPEM()}});
        }
        {
            std::lock_guard lock(mutex_);
            rules_ = s.rules;
        }
        std::vector<int> candidates{int(s.port)};
        for (int p = kFirstPort; p <= kLastPort; ++p)
            if (p != s.port) candidates.push_back(p);
        for (int port : candidates) {
            if (port <= 0 || port > 65535) continue;
            auto local = listen(net::ip::make_address_v4("127.0.0.1"), std::uint16_t(port));
            if (!local) continue;
            port_ = std::uint16_t(port);
            localListener_ = std::move(local);
            startAccepting(*localListener_, false);
            std::optional<std::string> lan;
            if (s.lan) lan = setLan(*s.lan);
            out_.send({ProxyEvent::Ready{port, lan}});
            std::thread([this] { reap(); }).detach();
            return true;
        }
        out_.send({ProxyEvent::Stopped{"no free port between 9091 and 9111"}});
        return false;
    }

    void setRules(const ProxyRules& rules) {
        std::lock_guard lock(mutex_);
        rules_ = rules;
        // Open sessions whose decision changed are closed, so their clients reconnect under the new rules.
        for (auto& c : conns_)
            if (c->decrypted && *c->decrypted != rules_.decrypts(c->host)) c->shutdownAll();
    }

    void setDevices(const std::vector<std::string>& allowed) {
        std::lock_guard lock(mutex_);
        allowed_ = std::set<std::string>(allowed.begin(), allowed.end());
        reported_.clear();
    }

    // Serves devices on `addr` (same port), or stops serving them when absent. The address served, if any.
    std::optional<std::string> setLan(const std::optional<std::string>& addr) {
        if (lanListener_) {
            ::shutdown(lanListener_->native_handle(), SHUT_RDWR);
            retired_.push_back(std::move(lanListener_));
        }
        if (!addr || port_ == 0) return std::nullopt;
        boost::system::error_code ec;
        const auto a = net::ip::make_address(*addr, ec);
        if (ec) {
            std::cerr << "LAN address not usable: " << *addr << std::endl;
            return std::nullopt;
        }
        lanListener_ = listen(a, port_);
        if (!lanListener_) {
            std::cerr << "cannot listen on the LAN address " << *addr << std::endl;
            return std::nullopt;
        }
        startAccepting(*lanListener_, true);
        return addr;
    }

    // Closes the listeners and every open connection.
    void shutdown() {
        if (localListener_) ::shutdown(localListener_->native_handle(), SHUT_RDWR);
        if (lanListener_) ::shutdown(lanListener_->native_handle(), SHUT_RDWR);
        std::lock_guard lock(mutex_);
        for (auto& c : conns_) c->shutdownAll();
    }

  private:
    std::unique_ptr<tcp::acceptor> listen(const net::ip::address& addr, std::uint16_t port) {
        auto acc = std::make_unique<tcp::acceptor>(io_);
        boost::system::error_code ec;
        const tcp::endpoint ep(addr, port);
        acc->open(ep.protocol(), ec);
        if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acc->bind(ep, ec);
        if (!ec) acc->listen(net::socket_base::max_listen_connections, ec);
        if (ec) return nullptr;
        return acc;
    }

    void startAccepting(tcp::acceptor& acc, bool lanSide) {
        std::thread([this, &acc, lanSide] {
            for (;;) {
                tcp::socket sock(io_);
                boost::system::error_code ec;
                acc.accept(sock, ec);
                if (ec) {
                    if (ec == net::error::invalid_argument || ec == net::error::bad_descriptor) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // out of descriptors: back off
                    continue;
                }
                if (clients_.fetch_add(1) >= kMaxClients) {
                    clients_.fetch_sub(1);
                    sock.close(ec);
                    continue;
                }
                std::thread([this, s = std::move(sock), lanSide]() mutable {
                    serve(std::move(s), lanSide);
                    clients_.fetch_sub(1);
                }).detach();
            }
        }).detach();
    }

    // Closes connections that have been idle too long; runs for the engine's life.
    void reap() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const auto limit = (Clock::now() - kIdle).time_since_epoch().count();
            std::lock_guard lock(mutex_);
            for (auto& c : conns_)
                if (c->lastActive.load() < limit) c->shutdownAll();
        }
    }

    std::shared_ptr<Conn> registerConn(int fd) {
        auto c = std::make_shared<Conn>();
        c->add(fd);
        std::lock_guard lock(mutex_);
        conns_.insert(c);
        return c;
    }
    void unregister(const std::shared_ptr<Conn>& c) {
        std::lock_guard lock(mutex_);
        conns_.erase(c);
    }

    struct Client {
        std::string text; // "address:port"
        std::optional<std::int32_t> pid;
        bool lanSide = false;
        std::shared_ptr<Conn> conn;
    };

    void serve(tcp::socket sock, bool lanSide) {
        boost::system::error_code ec;
        const auto peer = sock.remote_endpoint(ec);
        const auto local = sock.local_endpoint(ec);
        if (ec) return;
        Client client;
        client.lanSide = lanSide;
        client.text = peer.address().to_string() + ":" + std::to_string(peer.port());
        if (!lanSide && peer.address().is_v4() && local.address().is_v4())
            client.pid = socketOwnerPid(peer.address().to_v4().to_uint(), peer.port(),
                                        local.address().to_v4().to_uint(), local.port());
        client.conn = registerConn(sock.native_handle());
        try {
            serveHttp(sock, client, peer.address().to_string());
        } catch (const std::exception&) {
            // A connection that breaks costs only itself.
        }
        unregister(client.conn);
        // Half-close and drain briefly, so that an answer to a request we stopped reading is not lost
        // to a reset.
        sock.shutdown(tcp::socket::shutdown_send, ec);
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        char sink[16384];
        for (std::size_t drained = 0; drained < (1u << 20) && Clock::now() < until;) {
            pollfd p{sock.native_handle(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const auto n = ::recv(sock.native_handle(), sink, sizeof sink, 0);
            if (n <= 0) break;
            drained += std::size_t(n);
        }
        sock.close(ec);
    }

    bool deviceAllowed(const std::string& ip, bool& pending) {
        std::lock_guard lock(mutex_);
        if (allowed_.count(ip)) return true;
        pending = !reported_.insert(ip).second;
        return false;
    }

    template <class Stream> void writeSimple(Stream& s, http::status status, unsigned version, const std::string& text,
                                             bool close = true) {
        http::response<http::string_body> res{status, version};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = text;
        res.keep_alive(!close);
        res.prepare_payload();
        boost::system::error_code ec;
        http::write(s, res, ec);
    }

    void serveCert(tcp::socket& s, unsigned version) {
        http::response<http::string_body> res{http::status::ok, version};
        res.set(http::field::content_type, "application/x-x509-ca-cert");
        res.set(http::field::content_disposition, "attachment; filename=\"Sweeply Proxy CA.pem\"");
        res.body() = ca_->certPEM();
        res.keep_alive(false);
        res.prepare_payload();
        boost::system::error_code ec;
        http::write(s, res, ec);
    }

    std::uint64_t badRequest(const std::string& message) {
        const auto id = nextId_++;
        out_.send({ProxyEvent::Error{id, message}});
        return id;
    }

    void serveHttp(tcp::socket& sock, Client& client, const std::string& peerIp) {
        beast::flat_buffer buf;
        Upstream up;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(kBodyLimit);
            boost::system::error_code ec;
            client.conn->touch();
            http::read(sock, buf, parser, ec);
            client.conn->touch();
            if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
                ec == net::error::broken_pipe || ec == net::error::operation_aborted)
                return;
            if (ec) {
                if (buf.size() == 0 && !parser.got_some()) return;
                badRequest("bad request: " + ec.message());
                writeSimple(sock, http::status::bad_request, 11, "Bad request\n");
                return;
            }
            auto& req = parser.get();

            if (client.lanSide) {
                bool pending = false;
                if (!deviceAllowed(peerIp, pending)) {
                    if (!pending) out_.send({ProxyEvent::Device{peerIp}});
                    if (req.method() == http::verb::get && req.target() == "/cert")
                        serveCert(sock, req.version());
                    else
                        writeSimple(sock, http::status::forbidden, req.version(),
                                    "This device is not allowed to use Sweeply's proxy.\n");
                    return;
                }
                if (req.method() == http::verb::get && req.target() == "/cert") {
                    serveCert(sock, req.version());
                    return;
                }
            }

            if (req.method() == http::verb::connect) {
                handleConnect(sock, buf, req, client);
                return;
            }
            const auto target = absoluteTarget(sv(req.target()));
            if (!target) {
                badRequest("bad request: not a proxy request (" + std::string(req.target()) + ")");
                writeSimple(sock, http::status::bad_request, req.version(), "Bad request\n");
                return;
            }
            const std::string url = originUrl("http", target->host, target->port, 80) + target->path;
            if (!exchange(sock, buf, req, url, *target, false, client, up)) return;
        }
    }

    // Resolves `host` and connects to the first usable address; LAN clients never reach this machine's own.
    bool connectUpstream(tcp::socket& s, const std::string& host, std::uint16_t port, bool lanSide,
                         std::string& error) {
        boost::system::error_code ec;
        tcp::resolver resolver(io_);
        const auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec) {
            error = "cannot resolve " + host + ": " + ec.message();
            return false;
        }
        bool refused = false;
        for (const auto& r : results) {
            const auto addr = r.endpoint().address();
            if (lanSide && privateToMachine(addr)) {
                refused = true;
                continue;
            }
            s.close(ec);
            s.connect(r.endpoint(), ec);
            if (!ec) return true;
        }
        error = refused && !ec ? "refused: " + host + " is reachable only from this machine"
                               : "cannot connect to " + host + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }

    bool openUpstream(Upstream& up, const Target& t, bool tls, Client& client, std::string& error) {
        if (up.open() && up.host == t.host && up.port == t.port) return true;
        if (up.sock) {
            client.conn->remove(up.fd());
            boost::system::error_code ec;
            up.sock->close(ec);
        }
        up.tls.reset();
        up.sock = std::make_unique<tcp::socket>(io_);
        up.buffer.clear();
        up.host = t.host;
        up.port = t.port;
        if (!connectUpstream(*up.sock, t.host, t.port, client.lanSide, error)) {
            up.sock.reset();
            return false;
        }
        client.conn->add(up.fd());
        if (!tls) return true;
        up.tls = std::make_unique<ssl::stream<tcp::socket&>>(*up.sock, clientTls_);
        SSL* ssl = up.tls->native_handle();
        boost::system::error_code ec;
        net::ip::make_address(t.host, ec);
        if (ec) {
            SSL_set_tlsext_host_name(ssl, t.host.c_str());
            SSL_set1_host(ssl, t.host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), t.host.c_str());
        }
        up.tls->handshake(ssl::stream_base::client, ec);
        if (ec) {
            const long verify = SSL_get_verify_result(ssl);
            error = verify != X509_V_OK ? std::string("upstream certificate not trusted: ") +
                                              X509_verify_cert_error_string(verify)
                                        : "TLS handshake with " + t.host + " failed: " + ec.message();
            client.conn->remove(up.fd());
            up.tls.reset();
            up.sock.reset();
            return false;
        }
        return true;
    }

    // One request/response exchange. Returns whether the client connection stays open.
    template <class ClientStream>
    bool exchange(ClientStream& cs, beast::flat_buffer& cbuf, http::request<http::string_body>& req,
                  const std::string& url, const Target& t, bool tls, Client& client, Upstream& up) {
        const auto id = nextId_++;
        bool truncated = false;
        Bytes body = captured(req.body(), truncated);
        out_.send({ProxyRequest{.id = id,
                                .pid = client.pid,
                                .client = client.text,
                                .method = std::string(req.method_string()),
                                .url = url,
                                .version = versionText(req.version()),
                                .headers = headersOf(req),
                                .body = std::move(body),
                                .bodyLength = std::int64_t(req.body().size()),
                                .truncated = truncated,
                                .at = now()}});
        const bool upgrade = beast::iequals(req[http::field::upgrade], "websocket");
        const bool clientKeepAlive = req.keep_alive();
        req.target(t.path);
        req.erase("Proxy-Connection");
        req.erase(http::field::proxy_authorization);

        std::string error;
        std::optional<http::response_parser<http::string_body>> rp;
        const auto freshParser = [&] {
            rp.emplace();
            rp->header_limit(1024 * 1024);
            rp->body_limit(kBodyLimit);
            if (req.method() == http::verb::head) rp->skip(true);
        };
        boost::system::error_code ec;
        for (int attempt = 0; attempt < 2; ++attempt) {
            freshParser();
            const bool reused = up.open() && up.host == t.host && up.port == t.port;
            if (!openUpstream(up, t, tls, client, error)) break;
            if (tls)
                http::write(*up.tls, req, ec);
            else
                http::write(*up.sock, req, ec);
            if (!ec) {
                client.conn->touch();
                if (tls)
                    http::read(*up.tls, up.buffer, *rp, ec);
                else
                    http::read(*up.sock, up.buffer, *rp, ec);
                client.conn->touch();
            }
            if (!ec) break;
            // A kept-alive upstream connection may have been closed by the server meanwhile: retry once afresh.
            client.conn->remove(up.fd());
            up.tls.reset();
            up.sock.reset();
            if (!reused || rp->got_some()) {
                error = "upstream " + t.host + ": " + ec.message();
                break;
            }
        }
        if (!error.empty() || ec) {
            if (error.empty()) error = ec.message();
            out_.send({ProxyEvent::Error{id, error}});
            writeSimple(cs, error.starts_with("refused") ? http::status::forbidden : http::status::bad_gateway,
                        req.version(), error + "\n");
            return false;
        }
        auto& res = rp->get();
        truncated = false;
        Bytes rbody = captured(res.body(), truncated);
        out_.send({ProxyResponse{.id = id,
                                 .status = std::int64_t(res.result_int()),
                                 .version = versionText(res.version()),
                                 .headers = headersOf(res),
                                 .body = std::move(rbody),
                                 .bodyLength = std::int64_t(res.body().size()),
                                 .truncated = truncated,
                                 .at = now()}});
        bool keep = clientKeepAlive && res.keep_alive();
        if (rp->need_eof() && !res.chunked() && !res.has_content_length()) {
            // Read to the end of the upstream connection: tell the client the length instead.
            res.prepare_payload();
            keep = false;
            res.keep_alive(false);
        }
        if (!res.keep_alive() && up.sock) {
            client.conn->remove(up.fd());
            up.tls.reset();
            up.sock.reset();
        }
        http::response_serializer<http::string_body> sr(res);
        if (req.method() == http::verb::head) sr.split(true);
        if (req.method() == http::verb::head)
            http::write_header(cs, sr, ec);
        else
            http::write(cs, sr, ec);
        if (ec) return false;
        if (upgrade && res.result() == http::status::switching_protocols && up.sock) {
            if (tls)
                relay(cs, cbuf, *up.tls, up.buffer, client, id, true);
            else
                relay(cs, cbuf, *up.sock, up.buffer, client, id, true);
            return false;
        }
        return keep;
    }

    static int fdOf(tcp::socket& s) { return s.native_handle(); }
    static int fdOf(ssl::stream<tcp::socket&>& s) { return s.next_layer().native_handle(); }
    static bool hasPending(tcp::socket&) { return false; }
    static bool hasPending(ssl::stream<tcp::socket&>& s) { return SSL_pending(s.native_handle()) > 0; }

    // WebSocket frames of one direction, parsed from a copy of the relayed bytes.
    struct FrameReader {
        std::string pending;
        std::string message;
        std::string opcode;
        bool broken = false;

        template <class F> void feed(const char* data, std::size_t n, F&& onMessage) {
            if (broken) return;
            pending.append(data, n);
            for (;;) {
                if (pending.size() < 2) return;
                const auto b0 = static_cast<unsigned char>(pending[0]);
                const auto b1 = static_cast<unsigned char>(pending[1]);
                std::size_t at = 2;
                std::uint64_t len = b1 & 0x7f;
                if (len == 126) {
                    if (pending.size() < 4) return;
                    len = (std::uint64_t(static_cast<unsigned char>(pending[2])) << 8) |
                          static_cast<unsigned char>(pending[3]);
                    at = 4;
                } else if (len == 127) {
                    if (pending.size() < 10) return;
                    len = 0;
                    for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(pending[2 + i]);
                    at = 10;
                }
                const bool masked = b1 & 0x80;
                if (len > 64ull * 1024 * 1024) { // too large to hold for capture; still relayed
                    broken = true;
                    pending.clear();
                    return;
                }
                const std::size_t need = at + (masked ? 4 : 0) + std::size_t(len);
                if (pending.size() < need) return;
                std::string payload = pending.substr(at + (masked ? 4 : 0), std::size_t(len));
                if (masked)
                    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= pending[at + (i % 4)];
                pending.erase(0, need);
                const int op = b0 & 0x0f;
                const bool fin = b0 & 0x80;
                if (op >= 8) { // control frames stand alone, even between fragments
                    onMessage(opName(op), payload);
                    continue;
                }
                if (op != 0) {
                    opcode = opName(op);
                    message.clear();
                }
                if (message.size() + payload.size() > 64ull * 1024 * 1024) {
                    broken = true;
                    return;
                }
                message += payload;
                if (fin) {
                    onMessage(opcode, message);
                    message.clear();
                }
            }
        }
        static std::string opName(int op) {
            switch (op) {
            case 1: return "text";
            case 2: return "binary";
            case 8: return "close";
            case 9: return "ping";
            case 10: return "pong";
            default: return "op" + std::to_string(op);
            }
        }
    };

    // Passes bytes both ways until either side ends. For WebSocket, each message becomes a `ws` event.
    // One thread serves both directions so that a TLS stream is never used from two threads at once.
    template <class A, class B>
    void relay(A& a, beast::flat_buffer& abuf, B& b, beast::flat_buffer& bbuf, Client& client, std::uint64_t id,
               bool websocket) {
        FrameReader fromClient, fromServer;
        const auto report = [&](bool outgoing) {
            return [&, outgoing](const std::string& op, const std::string& data) {
                const auto n = std::min(data.size(), kCaptureLimit);
                out_.send({ProxyWSMessage{.id = id,
                                          .outgoing = outgoing,
                                          .opcode = op,
                                          .data = Bytes(data.begin(), data.begin() + std::ptrdiff_t(n)),
                                          .length = std::int64_t(data.size()),
                                          .at = now()}});
            };
        };
        boost::system::error_code ec;
        const auto pass = [&](auto& to, const char* data, std::size_t n, bool outgoing) {
            if (websocket) (outgoing ? fromClient : fromServer).feed(data, n, report(outgoing));
            net::write(to, net::buffer(data, n), ec);
            return !ec;
        };
        // Bytes that arrived with the last HTTP message go first.
        if (abuf.size() && !pass(b, static_cast<const char*>(abuf.data().data()), abuf.size(), true)) return;
        if (bbuf.size() && !pass(a, static_cast<const char*>(bbuf.data().data()), bbuf.size(), false)) return;
        abuf.consume(abuf.size());
        bbuf.consume(bbuf.size());
        char chunk[64 * 1024];
        for (;;) {
            bool readA = hasPending(a), readB = hasPending(b);
            if (!readA && !readB) {
                pollfd fds[2] = {{fdOf(a), POLLIN, 0}, {fdOf(b), POLLIN, 0}};
                const int n = ::poll(fds, 2, 1000);
                if (n < 0 && errno != EINTR) return;
                readA = fds[0].revents != 0;
                readB = fds[1].revents != 0;
            }
            if (readA) {
                const auto n = a.read_some(net::buffer(chunk), ec);
                if (ec || !pass(b, chunk, n, true)) break;
                client.conn->touch();
            }
            if (readB) {
                const auto n = b.read_some(net::buffer(chunk), ec);
                if (ec || !pass(a, chunk, n, false)) break;
                client.conn->touch();
            }
        }
    }

    std::shared_ptr<ssl::context> serverContext(const std::string& host) {
        std::lock_guard lock(mutex_);
        if (auto it = serverTls_.find(host); it != serverTls_.end()) return it->second;
        const auto leaf = ca_->leaf(host);
        if (!leaf) return nullptr;
        auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
        SSL_CTX* c = ctx->native_handle();
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_use_certificate(c, leaf->cert);
        SSL_CTX_use_PrivateKey(c, leaf->key);
        SSL_CTX_add1_chain_cert(c, leaf->issuer);
        SSL_CTX_set_alpn_select_cb(c, selectHttp11, nullptr);
        serverTls_.emplace(host, ctx);
        return ctx;
    }

    void handleConnect(tcp::socket& sock, beast::flat_buffer& buf, http::request<http::string_body>& req,
                       Client& client) {
        const auto auth = splitAuthority(sv(req.target()), 443);
        if (!auth) {
            badRequest("bad request: CONNECT to " + std::string(req.target()));
            writeSimple(sock, http::status::bad_request, req.version(), "Bad request\n");
            return;
        }
        const Target t{auth->first, auth->second, "/"};
        bool decrypt;
        {
            std::lock_guard lock(mutex_);
            decrypt = rules_.decrypts(t.host);
        }
        {
            std::lock_guard lock(client.conn->mutex);
            client.conn->host = t.host;
            client.conn->decrypted = decrypt;
        }
        boost::system::error_code ec;
        static const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";

        if (!decrypt) {
            const auto id = nextId_++;
            tcp::socket upstream(io_);
            std::string error;
            if (!connectUpstream(upstream, t.host, t.port, client.lanSide, error)) {
                out_.send({ProxyEvent::Error{id, error}});
                writeSimple(sock, error.starts_with("refused") ? http::status::forbidden : http::status::bad_gateway,
                            req.version(), error + "\n");
                return;
            }
            client.conn->add(upstream.native_handle());
            out_.send({ProxyTunnel{.id = id,
                                   .pid = client.pid,
                                   .client = client.text,
                                   .host = t.host,
                                   .port = t.port,
                                   .at = now()}});
            net::write(sock, net::buffer(established), ec);
            beast::flat_buffer none;
            if (!ec) relay(sock, buf, upstream, none, client, id, false);
            client.conn->remove(upstream.native_handle());
            return;
        }

        auto ctx = serverContext(t.host);
        if (!ctx) {
            badRequest("bad request: no certificate can name " + t.host);
            writeSimple(sock, http::status::bad_request, req.version(), "Bad request\n");
            return;
        }
        net::write(sock, net::buffer(established), ec);
        if (ec) return;
        ssl::stream<tcp::socket&> tlsClient(sock, *ctx);
        client.conn->touch();
        if (buf.size()) {
            tlsClient.handshake(ssl::stream_base::server, buf.data(), ec);
            buf.consume(buf.size());
        } else {
            tlsClient.handshake(ssl::stream_base::server, ec);
        }
        if (ec) return; // the client did not trust us, or went away: nothing to report per exchange
        Upstream up;
        const std::string origin = originUrl("https", t.host, t.port, 443);
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(kBodyLimit);
            client.conn->touch();
            http::read(tlsClient, buf, parser, ec);
            client.conn->touch();
            if (ec) {
                if (parser.got_some() && ec != net::error::eof && ec != ssl::error::stream_truncated) {
                    badRequest("bad request: " + ec.message());
                    writeSimple(tlsClient, http::status::bad_request, 11, "Bad request\n");
                }
                break;
            }
            auto& inner = parser.get();
            std::string path(inner.target());
            if (!path.starts_with('/')) {
                badRequest("bad request: " + path);
                writeSimple(tlsClient, http::status::bad_request, inner.version(), "Bad request\n");
                break;
            }
            const Target it{t.host, t.port, path};
            if (!exchange(tlsClient, buf, inner, origin + path, it, true, client, up)) break;
        }
        tlsClient.shutdown(ec);
    }

    Output& out_;
    net::io_context io_; // only as the owner of the sockets: all I/O here is blocking
    ssl::context clientTls_;
    std::optional<Authority> ca_;
    std::uint16_t port_ = 0;
    std::unique_ptr<tcp::acceptor> localListener_, lanListener_;
    std::vector<std::unique_ptr<tcp::acceptor>> retired_; // their accept threads may still be returning
    std::atomic<std::uint64_t> nextId_{1};
    std::atomic<int> clients_{0};

    std::mutex mutex_; // guards everything below
    ProxyRules rules_;
    std::set<std::string> allowed_, reported_;
    std::set<std::shared_ptr<Conn>> conns_;
    std::map<std::string, std::shared_ptr<ssl::context>> serverTls_;
};

} // namespace

int runEngine() {
    std::signal(SIGPIPE, SIG_IGN);
    Output out;
    Engine engine(out);
    bool started = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto cmd = EngineCommand::fromLine(line);
        if (!cmd) continue;
        if (const auto* s = std::get_if<EngineCommand::Start>(&cmd->value)) {
            if (started) continue;
            if (!engine.start(*s)) return 1;
            started = true;
        } else if (const auto* r = std::get_if<EngineCommand::Rules>(&cmd->value)) {
            engine.setRules(r->rules);
        } else if (const auto* l = std::get_if<EngineCommand::Lan>(&cmd->value)) {
            if (started) engine.setLan(l->addr);
        } else if (const auto* d = std::get_if<EngineCommand::Devices>(&cmd->value)) {
            engine.setDevices(d->allowed);
        } else {
            break;
        }
    }
    engine.shutdown();
    out.send({ProxyEvent::Stopped{""}});
    out.finish();
    // Connection threads may still be unwinding from the shutdown; nothing of theirs needs to finish.
    std::_Exit(0);
}

} // namespace sweeply::proxy
