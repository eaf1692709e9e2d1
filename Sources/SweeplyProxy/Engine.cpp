// The capture engine: listeners, clients, HTTP forwarding, CONNECT tunnels and TLS interception.
// One thread per client connection over blocking sockets. Messages pass through as their bytes arrive,
// head lines untouched and in order; the events get a copy of each body up to the capture limit once
// the message has passed. Every socket read and write is bounded by the idle limit, so a connection is
// cut only when the direction it waits on moves nothing for that long.
#include "Engine.hpp"

#include <boost/asio/ip/address.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Authority.hpp"
#include "Capture/ProxyProtocol.hpp"
#include "Common.hpp"
#include "EventWriter.hpp"
#include "Http1.hpp"
#include "SocketOwner.hpp"
#include "SocketStream.hpp"
#include "WebSocketFrames.hpp"

namespace sweeply::proxy {
namespace {

namespace net = boost::asio;
// ---- addresses ----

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

std::optional<net::ip::address> addressOf(const sockaddr_storage& s) {
    if (s.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(s);
        return net::ip::address_v4(ntohl(a.sin_addr.s_addr));
    }
    if (s.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
        net::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &a.sin6_addr, 16);
        return net::ip::address_v6(b, a.sin6_scope_id);
    }
    return std::nullopt;
}

std::uint16_t portOf(const sockaddr_storage& s) {
    return ntohs(s.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(s).sin_port
                                        : reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
}

// A registered connection: its sockets, for `rules` and `stop` to shut down.
struct Conn {
    std::mutex mutex;
    std::vector<int> fds;
    std::string host;              // the CONNECT host, for rule changes
    std::optional<bool> decrypted; // set for CONNECT sessions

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

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// The upstream end of a client connection: plain or TLS, kept open for keep-alive.
struct Upstream {
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
    int fd = -1;
    unsigned version = 0; // of its last answer; 0 before any
    std::unique_ptr<Stream> stream;
    std::unique_ptr<Reader> reader;

    bool open() const { return fd >= 0; }
    bool serves(const Target& t, bool withTls) const { return open() && host == t.host && port == t.port && tls == withTls; }
    void close(Conn& conn) {
        if (fd < 0) return;
        conn.remove(fd);
        reader.reset();
        stream.reset();
        ::close(fd);
        fd = -1;
        version = 0;
    }
};

// ---- threads and clients ----

#if defined(__SANITIZE_ADDRESS__)
#define SWEEPLY_ENGINE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWEEPLY_ENGINE_ASAN 1
#endif
#endif

// A finished thread's stack goes to the C library's cache of stacks for the next thread, with every page
// the deepest call touched (a TLS handshake, a large body) still resident: tens of megabytes after a
// thousand clients. What lies below the frame that ends the thread is given back here; a new thread
// touches it afresh.
[[gnu::noinline]] void releaseStackBelow() {
#ifndef SWEEPLY_ENGINE_ASAN
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attr, &low, &size) == 0;
    ::pthread_attr_destroy(&attr);
    if (!known) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(low) + page - 1) & ~(page - 1);
    // Two pages of room under this frame for the calls still to come (this one's and the exit's).
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto to = (here > 2 * page ? here - 2 * page : 0) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
}

// Threads started by startThread that have not yet ended: a thread frees what it holds after its client
// is counted out, and when thousands end at once that can take a while.
std::atomic<int> threadsRunning{0};

// Runs `f` on a detached thread with a small stack (connections need little, and thousands may be open).
// False, with errno set, when no thread can be started (a process limit, or memory).
bool startThread(std::function<void()> f) {
#ifdef SWEEPLY_ENGINE_ASAN
    constexpr std::size_t kStack = 4u << 20; // instrumented frames are several times larger
#else
    constexpr std::size_t kStack = 512u << 10;
#endif
    auto* job = new std::function<void()>(std::move(f));
    threadsRunning.fetch_add(1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const int rc = ::pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            {
                std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
                (*run)();
            }
            releaseStackBelow();
            threadsRunning.fetch_sub(1);
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attr);
    if (rc == 0) return true;
    threadsRunning.fetch_sub(1);
    delete job;
    errno = rc;
    return false;
}

// The descriptors the engine may hold: raised to what the system allows, since every client costs one
// and its upstream connection another.
rlim_t raiseDescriptorLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
        ::getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur;
}

// Clients served at once: as many as the descriptors allow, two each with room to spare, or
// SWEEPLY_PROXY_MAX_CLIENTS.
int clientLimit() {
    const rlim_t fds = raiseDescriptorLimit();
    const long fit = fds == RLIM_INFINITY ? 16384 : std::clamp<long>((long(fds) - 64) / 2, 16, 16384);
    return int(envNumber("SWEEPLY_PROXY_MAX_CLIENTS", fit));
}

// Clients turned away get their answer at once, never a wait; the log says why, at most once a second,
// and the clients refused since the last line are written once refusals stop (flush), so that the lines
// add up to every refusal sent. Shared by the accept and client threads and the housekeeping thread.
class Refusals {
  public:
    Refusals(int status, std::string_view reason, std::string_view text) : status_(status) {
        answer_ =
            "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
            "\r\nConnection: close\r\n\r\n" + std::string(text);
    }

    void refuse(int fd, const std::string& why) {
        ::send(fd, answer_.data(), answer_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // What the client already sent is read away, so that closing does not reset the answer away.
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ++count_;
        why_ = why;
        if (Clock::now() - logged_ >= std::chrono::seconds(1)) write();
    }

    // Writes the clients refused since the last line, once a second has passed since it (or at once when
    // `now`): a spell of refusals shorter than the interval is counted in full too.
    void flush(bool now = false) {
        std::lock_guard lock(mutex_);
        if (count_ && (now || Clock::now() - logged_ >= std::chrono::seconds(1))) write();
    }

  private:
    void write() {
        std::fprintf(stderr, "refused %llu client%s with %d: %s\n", static_cast<unsigned long long>(count_),
                     count_ == 1 ? "" : "s", status_, why_.c_str());
        std::fflush(stderr);
        count_ = 0;
        logged_ = Clock::now();
    }

    int status_;
    std::string answer_;
    std::mutex mutex_;
    std::uint64_t count_ = 0;
    std::string why_;
    Clock::time_point logged_{};
};

// Where clients' processes are looked for. While the file SWEEPLY_PROXY_OWNER_GATE names exists, the
// search over every process waits before each one, and while SWEEPLY_PROXY_QUICK_GATE's does, the quick
// look waits before each batch: tests hold a lookup that way.
OwnerSource ownerSource() {
    OwnerSource source;
    const auto gated = [](const char* variable) -> std::function<void()> {
        const char* gate = std::getenv(variable);
        if (!gate || !*gate) return {};
        return [path = std::string(gate)] {
            while (::access(path.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    };
    if (auto wait = gated("SWEEPLY_PROXY_OWNER_GATE")) source.visiting = [wait](std::int32_t) { wait(); };
    source.looking = gated("SWEEPLY_PROXY_QUICK_GATE");
    return source;
}

// Whether nobody reads the events any more: the app has closed its end of standard output, or is gone.
bool outputGone() {
    pollfd p{STDOUT_FILENO, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

class Engine {
  public:
    explicit Engine(Output& out) : out_(out), clientTls_(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX* c = clientTls_.get();
        SSL_CTX_set_default_verify_paths(c); // the system's store; SSL_CERT_FILE adds to it
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
        static const unsigned char h11[] = "\x08http/1.1";
        SSL_CTX_set_alpn_protos(c, h11, sizeof h11 - 1);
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
            const int local = listenOn(net::ip::make_address_v4("127.0.0.1"), std::uint16_t(port));
            if (local < 0) continue;
            if (!startAccepting(local, false)) {
                ::close(local);
                out_.send({ProxyEvent::Stopped{std::string("no thread can be started: ") + std::strerror(errno)}});
                return false;
            }
            port_ = std::uint16_t(port);
            localListener_ = local;
            startThread([this] { keepHouse(); }); // should it not start, freed memory is merely kept
            std::optional<std::string> lan;
            if (s.lan) lan = setLan(*s.lan);
            out_.send({ProxyEvent::Ready{port, lan}});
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
        if (lanListener_ >= 0) {
            ::shutdown(lanListener_, SHUT_RDWR); // its accept thread closes it
            lanListener_ = -1;
        }
        if (!addr || port_ == 0) return std::nullopt;
        boost::system::error_code ec;
        const auto a = net::ip::make_address(*addr, ec);
        if (ec) {
            std::cerr << "LAN address not usable: " << *addr << std::endl;
            return std::nullopt;
        }
        lanListener_ = listenOn(a, port_);
        if (lanListener_ < 0) {
            std::cerr << "cannot listen on the LAN address " << *addr << std::endl;
            return std::nullopt;
        }
        if (!startAccepting(lanListener_, true)) {
            std::cerr << "cannot serve the LAN address " << *addr << ": no thread can be started" << std::endl;
            ::close(lanListener_);
            lanListener_ = -1;
            return std::nullopt;
        }
        return addr;
    }

    // Closes the listeners and every open connection, and any that a thread registers from now on.
    void shutdown() {
        if (localListener_ >= 0) ::shutdown(localListener_, SHUT_RDWR);
        if (lanListener_ >= 0) ::shutdown(lanListener_, SHUT_RDWR);
        refusals_.flush(true);
        strangers_.flush(true);
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& c : conns_) c->shutdownAll();
    }

    // Waits, after shutdown(), until the connections have told their last events (a relay's tallies, an
    // exchange's error): at most `limit`, and no longer once nobody reads them.
    void settle(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (!conns_.empty() && Clock::now() < until && !outputGone())
            connsChanged_.wait_for(lock, std::chrono::milliseconds(20));
    }

  private:
    static int listenOn(const net::ip::address& addr, std::uint16_t port) {
        sockaddr_storage ss{};
        socklen_t len;
        if (addr.is_v4()) {
            auto& a = reinterpret_cast<sockaddr_in&>(ss);
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(addr.to_v4().to_uint());
            len = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in6&>(ss);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            const auto b = addr.to_v6().to_bytes();
            std::memcpy(&a.sin6_addr, b.data(), 16);
            a.sin6_scope_id = addr.to_v6().scope_id();
            len = sizeof a;
        }
        const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Gives freed memory back to the system once a busy spell is over: what a thousand clients just served
    // used stays in the allocator's arenas otherwise. A glance four times a second while busy and every
    // two seconds while quiet; nothing on any request's path. Quiet means no request begun, no client
    // come or gone, no thread ended and no event line written since the last glance: exiting threads and
    // the writer (bodies are in its lines) free memory for some seconds after a busy spell's last request,
    // and what they free after the trim stays resident. The clients refused since the last log line are
    // written from here once refusals stop.
    [[noreturn]] void keepHouse() {
        const auto activity = [this] {
            return std::tuple{nextId_.load(), clients_.load(), threadsRunning.load(), out_.queued()};
        };
        auto seen = activity();
        bool busy = false;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(busy ? 250 : 2000));
            refusals_.flush();
            strangers_.flush();
            const auto now = activity();
            if (now != seen) {
                seen = now;
                busy = true;
            } else if (busy) {
                ::malloc_trim(0);
                busy = false;
            }
        }
    }

    // Whether the accept thread could start.
    bool startAccepting(int listener, bool lanSide) {
        return startThread([this, listener, lanSide] {
            for (;;) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINVAL || errno == EBADF) break; // shut down
                    if (errno != EINTR && errno != ECONNABORTED)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // out of descriptors: back off
                    continue;
                }
                if (clients_.fetch_add(1) >= maxClients_) {
                    clients_.fetch_sub(1);
                    refusals_.refuse(fd, "the limit of " + std::to_string(maxClients_) + " clients at once is reached");
                    continue;
                }
                const bool started = startThread([this, fd, lanSide] {
                    serve(fd, lanSide);
                    clients_.fetch_sub(1);
                });
                if (!started) {
                    clients_.fetch_sub(1);
                    refusals_.refuse(fd, std::string("no thread can be started for it: ") + std::strerror(errno));
                }
            }
            if (lanSide) ::close(listener);
        });
    }

    std::shared_ptr<Conn> registerConn(int fd) {
        auto c = std::make_shared<Conn>();
        c->add(fd);
        std::lock_guard lock(mutex_);
        conns_.insert(c);
        if (stopping_) c->shutdownAll();
        return c;
    }
    void unregister(const std::shared_ptr<Conn>& c) {
        {
            std::lock_guard lock(mutex_);
            conns_.erase(c);
        }
        connsChanged_.notify_all();
    }

    struct Client {
        std::string text; // "address:port"
        std::shared_ptr<const Owner> owner; // the local process being looked up
        bool lanSide = false;
        std::shared_ptr<Conn> conn;
    };

    void serve(int fd, bool lanSide) {
        sockaddr_storage peer{}, local{};
        socklen_t pl = sizeof peer, ll = sizeof local;
        const auto peerAddr = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 ? addressOf(peer)
                                                                                              : std::nullopt;
        const auto localAddr = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0 ? addressOf(local)
                                                                                                : std::nullopt;
        if (!peerAddr || !localAddr) {
            ::close(fd);
            return;
        }
        tune(fd);
        Client client;
        client.lanSide = lanSide;
        client.text = peerAddr->to_string() + ":" + std::to_string(portOf(peer));
        if (!lanSide) {
            client.owner = owners_.find(peer, local);
            // Anyone on this machine can reach the loopback port; another user's requests would show in
            // this user's capture, and one whose socket cannot be found cannot be told from them.
            if (const auto user = client.owner->user(); !user || *user != ::geteuid()) {
                strangers_.refuse(fd,
                                  user ? "the client runs as another user (uid " + std::to_string(*user) + ")"
                                       : "the client's user cannot be told");
                return;
            }
        }
        client.conn = registerConn(fd);
        try {
            Stream stream(fd);
            Reader reader(stream);
            serveHttp(stream, reader, client, peerAddr->to_string());
        } catch (const std::exception&) {
            // A connection that breaks costs only itself.
        }
        unregister(client.conn);
        // Half-close and drain briefly, so that an answer to a request we stopped reading is not lost
        // to a reset.
        ::shutdown(fd, SHUT_WR);
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        char sink[16384];
        for (std::size_t drained = 0; drained < (1u << 20) && Clock::now() < until;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const auto n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n <= 0) break;
            drained += std::size_t(n);
        }
        ::close(fd);
    }

    bool deviceAllowed(const std::string& ip, bool& pending) {
        std::lock_guard lock(mutex_);
        if (allowed_.count(ip)) return true;
        pending = !reported_.insert(ip).second;
        return false;
    }

    static std::string reasonOf(int status) {
        switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 408: return "Request Timeout";
        case 502: return "Bad Gateway";
        default: return "OK";
        }
    }

    static void writeSimple(Stream& s, int status, unsigned version, const std::string& text,
                            const char* type = "text/plain; charset=utf-8", const char* extra = "") {
        const std::string res = versionText(version) + " " + std::to_string(status) + " " + reasonOf(status) +
                                "\r\nContent-Type: " + type + "\r\n" + extra +
                                "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" +
                                text;
        s.write(res);
    }

    void serveCert(Stream& s, unsigned version) {
        writeSimple(s, 200, version, ca_->certPEM(), "application/x-x509-ca-cert",
                    "Content-Disposition: attachment; filename=\"Sweeply Proxy CA.pem\"\r\n");
    }

    std::uint64_t badRequest(const std::string& message) {
        const auto id = nextId_++;
        out_.send({ProxyEvent::Error{id, message}});
        return id;
    }

    // A connection that fails before any request still says where it was going and who asked, so the
    // app can show it as a failed CONNECT rather than an empty row.
    void connectionFailed(std::uint64_t id, const std::string& message, const Target& t,
                          const Client& client) {
        out_.send({ProxyEvent::Error{.id = id,
                                     .message = message,
                                     .host = t.host,
                                     .port = t.port,
                                     .client = client.text}},
                   nullptr, client.owner);
    }

    static std::string readProblem(HeadRead r) {
        return r == HeadRead::TooLarge ? "header fields too large"
               : r == HeadRead::TooSlow ? "the request head did not arrive in time"
                                        : "malformed message head";
    }

    void serveHttp(Stream& cs, Reader& cr, Client& client, const std::string& peerIp) {
        Upstream up;
        for (;;) {
            // An idle keep-alive connection holds no buffers while it waits.
            if (!cr.size()) {
                cr.release();
                if (up.reader) up.reader->release();
                if (!cr.ready(kIdleMs)) break;
            }
            Head req;
            const auto r = readHead(cr, req, true, kHeaderLimit, kIdleMs);
            if (r == HeadRead::End || r == HeadRead::Broken) break;
            if (r == HeadRead::TooSlow) {
                writeSimple(cs, 408, 11, "Request timeout\n");
                break;
            }
            if (r != HeadRead::Ok) {
                badRequest("bad request: " + readProblem(r));
                writeSimple(cs, 400, 11, "Bad request\n");
                break;
            }
            if (client.lanSide) {
                bool pending = false;
                const bool cert = req.method == "GET" && req.target == "/cert";
                if (!deviceAllowed(peerIp, pending)) {
                    if (!pending) out_.send({ProxyEvent::Device{peerIp}});
                    if (cert)
                        serveCert(cs, req.version);
                    else
                        writeSimple(cs, 403, req.version, "This device is not allowed to use Sweeply's proxy.\n");
                    break;
                }
                if (cert) {
                    serveCert(cs, req.version);
                    break;
                }
            }
            if (req.method == "CONNECT") {
                handleConnect(cs, cr, req, client);
                break;
            }
            const auto target = absoluteTarget(req.target);
            if (!target) {
                notProxyRequest(req, client);
                writeSimple(cs, 400, req.version, "Bad request\n");
                break;
            }
            const std::string url = originUrl("http", target->host, target->port, 80) + target->path;
            if (!exchange(cs, cr, req, url, *target, false, client, up)) break;
        }
        up.close(*client.conn);
    }

    // A request in origin form sent to the proxy as if it were the server. With a Host it is a request
    // to that host, reported before its error; without one there is nothing to show.
    void notProxyRequest(const Head& req, const Client& client) {
        const std::string message = "bad request: not a proxy request (" + req.target + ")";
        const auto* host = req.find("Host");
        const auto auth = host ? splitAuthority(trim(*host), 80) : std::nullopt;
        if (!auth || !req.target.starts_with('/')) {
            badRequest(message);
            return;
        }
        const auto id = nextId_++;
        Capture none;
        sendRequest(id, client, req, originUrl("http", auth->first, auth->second, 80) + req.target, none);
        out_.send({ProxyEvent::Error{id, message}});
    }

    // Resolves `host` and connects to the first usable address; LAN clients never reach this machine's own.
    int connectUpstream(const std::string& host, std::uint16_t port, bool lanSide, std::string& error) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
        if (rc != 0) {
            error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
            return -1;
        }
        bool refused = false;
        int lastErr = 0;
        int fd = -1;
        for (auto* a = list; a; a = a->ai_next) {
            sockaddr_storage ss{};
            std::memcpy(&ss, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof ss));
            const auto addr = addressOf(ss);
            if (!addr) continue;
            if (lanSide && privateToMachine(*addr)) {
                refused = true;
                continue;
            }
            fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                lastErr = errno;
                continue;
            }
            tune(fd); // the send limit bounds the connect too
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
            lastErr = errno;
            ::close(fd);
            fd = -1;
        }
        ::freeaddrinfo(list);
        if (fd >= 0) return fd;
        error = refused && !lastErr ? "refused: " + host + " is reachable only from this machine"
                                    : "cannot connect to " + host + ":" + std::to_string(port) + ": " +
                                          std::strerror(lastErr ? lastErr : ECONNREFUSED);
        return -1;
    }

    bool openUpstream(Upstream& up, const Target& t, bool tls, Client& client, std::string& error) {
        up.close(*client.conn);
        const int fd = connectUpstream(t.host, t.port, client.lanSide, error);
        if (fd < 0) return false;
        up.fd = fd;
        up.host = t.host;
        up.port = t.port;
        up.tls = tls;
        client.conn->add(fd);
        up.stream = std::make_unique<Stream>(fd);
        up.reader = std::make_unique<Reader>(*up.stream);
        if (!tls) return true;
        const bool ok = up.stream->connect(clientTls_.get(), [&](SSL* ssl) {
            boost::system::error_code ec;
            net::ip::make_address(t.host, ec);
            if (ec) {
                SSL_set_tlsext_host_name(ssl, t.host.c_str());
                SSL_set1_host(ssl, t.host.c_str());
            } else {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), t.host.c_str());
            }
        });
        if (!ok) {
            const long verify = SSL_get_verify_result(up.stream->ssl());
            ERR_clear_error();
            error = verify != X509_V_OK
                        ? std::string("upstream certificate not trusted: ") + X509_verify_cert_error_string(verify)
                        : "TLS handshake with " + t.host + " failed";
            up.close(*client.conn);
            return false;
        }
        return true;
    }

    void sendRequest(std::uint64_t id, const Client& client, const Head& req, const std::string& url, Capture& cap) {
        out_.send({ProxyRequest{.id = id,
                                .client = client.text,
                                .method = req.method,
                                .url = url,
                                .version = versionText(req.version),
                                .headers = req.headers,
                                .bodyLength = std::int64_t(cap.total),
                                .truncated = cap.truncated(),
                                .at = now()}},
                   &cap, client.owner);
    }

    // One request/response exchange. Returns whether the client connection stays open.
    bool exchange(Stream& cs, Reader& cr, Head& req, const std::string& url, const Target& t, bool tls,
                  Client& client, Upstream& up) {
        const auto id = nextId_++;
        Capture reqCap;
        const auto fail = [&](const std::string& error, int status) {
            out_.send({ProxyEvent::Error{id, error}});
            if (status) writeSimple(cs, status, req.version, error + "\n");
            up.close(*client.conn);
            return false;
        };
        const auto rf = requestFraming(req);
        if (!rf) {
            sendRequest(id, client, req, url, reqCap);
            return fail("bad request: the body's length cannot be told", 400);
        }
        const bool expectContinue = rf->kind != Framing::None && req.lists("Expect", "100-continue");
        const bool websocket = req.lists("Upgrade", "websocket");

        // The head as sent, with the origin-form target and without the headers meant for us.
        std::string head = req.method + " " + t.path + " " + versionText(req.version) + "\r\n";
        for (std::size_t i = 0; i < req.headers.size(); ++i) {
            const auto& name = req.headers[i].name;
            if (iequals(name, "Proxy-Connection") || iequals(name, "Proxy-Authorization")) continue;
            head += req.lines[i];
            head += "\r\n";
        }
        head += "\r\n";

        std::string error;
        Head res;
        bool haveAnswer = false;   // a final answer arrived before the request body was sent
        bool sentContinue = false; // we told the client to go on
        bool reused = false;
        for (int attempt = 0;; ++attempt) {
            // A kept-alive upstream connection that has something to say now has been closed by the server.
            // (Without a body to lose, a request finds that out by its answer and is sent once more.)
            reused = up.serves(t, tls) && (rf->kind == Framing::None || !up.reader->ready(0));
            if (!reused && !openUpstream(up, t, tls, client, error)) {
                sendRequest(id, client, req, url, reqCap);
                return fail(error, error.starts_with("refused") ? 403 : 502);
            }
            std::string first = head;
            if (rf->kind == Framing::None) {
                if (!up.stream->write(first)) {
                    if (reused && attempt == 0) { // closed meanwhile: once more afresh
                        up.close(*client.conn);
                        continue;
                    }
                    sendRequest(id, client, req, url, reqCap);
                    return fail("upstream " + t.host + ": the connection closed", 502);
                }
                break;
            }
            if (expectContinue) {
                if (!up.stream->write(first)) {
                    sendRequest(id, client, req, url, reqCap);
                    return fail("upstream " + t.host + ": the connection closed", 502);
                }
                first.clear();
                if (up.version == 10) {
                    // An HTTP/1.0 server knows nothing of 100-continue: answer for it.
                    sentContinue = cs.write("HTTP/1.1 100 Continue\r\n\r\n");
                } else {
                    // Whichever comes first: the server's answer, the client's body, or our patience.
                    for (;;) {
                        pollfd p[2] = {{cs.fd(), POLLIN, 0}, {up.fd, POLLIN, 0}};
                        const bool ready = cr.size() || cs.pending() || up.reader->size() || up.stream->pending() ||
                                           ::poll(p, 2, kContinueWaitMs) > 0;
                        if (!ready) {
                            sentContinue = cs.write("HTTP/1.1 100 Continue\r\n\r\n");
                            break;
                        }
                        if (!cr.size() && !cs.pending() && !p[0].revents && !up.reader->size() &&
                            !up.stream->pending() && !up.stream->hasData())
                            continue; // only TLS housekeeping from the server
                        if (up.reader->size() || up.stream->pending() || (p[1].revents && up.stream->hasData())) {
                            Head interim;
                            if (readHead(*up.reader, interim, false, kUpstreamHeaderLimit, kIdleMs) != HeadRead::Ok) {
                                sendRequest(id, client, req, url, reqCap);
                                return fail("upstream " + t.host + ": no valid answer", 502);
                            }
                            up.version = interim.version;
                            if (interim.status / 100 == 1 && interim.status != 101) {
                                if (!cs.write(interim.raw)) {
                                    sendRequest(id, client, req, url, reqCap);
                                    return fail("the client closed the connection", 0);
                                }
                                sentContinue = interim.status == 100;
                                if (!sentContinue) continue;
                            } else {
                                res = std::move(interim);
                                haveAnswer = true;
                            }
                        }
                        break;
                    }
                }
            }
            if (!haveAnswer) {
                const auto pass = passBody(cr, *up.stream, *rf, reqCap, first);
                if (pass != Pass::Done) {
                    sendRequest(id, client, req, url, reqCap);
                    if (pass == Pass::Bad) return fail("bad request: broken chunked body", 400);
                    if (pass == Pass::InFailed) return fail("the client stopped sending its request body", 0);
                    return fail("upstream " + t.host + ": the connection closed while the request was sent", 502);
                }
            }
            break;
        }
        const bool answeredEarly = haveAnswer; // the request body was never sent
        sendRequest(id, client, req, url, reqCap);

        // Interim answers pass on as they come; the final one is streamed.
        bool forwarded = false;
        while (!haveAnswer) {
            res = Head{};
            auto r = readHead(*up.reader, res, false, kUpstreamHeaderLimit, kAnswerWaitMs);
            if ((r == HeadRead::End || (r == HeadRead::Broken && errno == ECONNRESET)) && reused && !forwarded &&
                rf->kind == Framing::None && up.reader->size() == 0) {
                // The server closed the kept-alive connection as the request went out: once more afresh.
                reused = false;
                if (!openUpstream(up, t, tls, client, error)) return fail(error, 502);
                if (!up.stream->write(head)) return fail("upstream " + t.host + ": the connection closed", 502);
                r = readHead(*up.reader, res, false, kUpstreamHeaderLimit, kAnswerWaitMs);
            }
            if (r != HeadRead::Ok)
                return fail("upstream " + t.host + ": " +
                                (r == HeadRead::Broken || r == HeadRead::End ? std::string("no answer")
                                                                             : readProblem(r)),
                            forwarded ? 0 : 502);
            up.version = res.version;
            if (res.status / 100 == 1 && res.status != 101) {
                if (!(res.status == 100 && sentContinue) && !cs.write(res.raw))
                    return fail("the client closed the connection", 0);
                forwarded = true;
                continue;
            }
            haveAnswer = true;
        }
        const bool headRequest = req.method == "HEAD";
        const auto sf = responseFraming(res, headRequest);
        if (!sf) return fail("upstream " + t.host + ": the body's length cannot be told", forwarded ? 0 : 502);
        const bool bodySent = !answeredEarly;
        const bool serverKeeps = res.keepAlive() && sf->kind != Framing::Close && res.status != 101;
        const bool clientKeeps = req.keepAlive() && serverKeeps && bodySent;

        const bool deflate = websocket && res.status == 101 && agreesDeflate(res);
        Capture resCap;
        // With Transfer-Encoding, a Content-Length is wrong or redundant: the client never sees it, so that
        // it cannot read the body by another length than we do.
        std::string first = chunkedLast(res) && res.find("Content-Length") ? headWithout(res, "Content-Length")
                                                                           : res.raw;
        const auto pass = passBody(*up.reader, cs, *sf, resCap, first);
        if (pass == Pass::OutFailed) return fail("the client closed the connection", 0);
        if (pass == Pass::Bad)
            // Nothing of the answer has gone out while its head is still held: the client can be told.
            return fail("upstream " + t.host + ": broken chunked body", first.empty() ? 0 : 502);
        if (pass != Pass::Done) return fail("upstream " + t.host + ": the answer broke off", 0);
        out_.send({ProxyResponse{.id = id,
                                 .status = res.status,
                                 .version = versionText(res.version),
                                 .headers = std::move(res.headers),
                                 .bodyLength = std::int64_t(resCap.total),
                                 .truncated = resCap.truncated(),
                                 .at = now()}},
                   &resCap);
        if (res.status == 101) {
            relay(cs, cr, *up.stream, *up.reader, id, websocket, deflate);
            up.close(*client.conn);
            return false;
        }
        if (!serverKeeps || !bodySent) up.close(*client.conn);
        return clientKeeps;
    }

    // Passes bytes both ways until both sides have ended, or neither moved for the idle limit. For
    // WebSocket, each message becomes a `ws` event, within the connection's budget, and the connection is
    // over once either side has ended it: the other gets the end at once, and once it is quiet for a
    // moment (it answered a close frame, or has nothing to say) it is closed rather than held until the
    // idle limit. One thread serves both directions so that a TLS stream is never used from two threads
    // at once.
    void relay(Stream& a, Reader& ar, Stream& b, Reader& br, std::uint64_t id, bool websocket, bool deflate = false) {
        std::optional<MessageEvents> messages;
        if (websocket) messages.emplace(id, deflate, [this](ProxyWSMessage m) { out_.send({std::move(m)}); });
        const auto pass = [&](Stream& to, const char* data, std::size_t n, bool outgoing) {
            if (messages) messages->feed(outgoing, data, n);
            return to.write(data, n);
        };
        // Bytes that arrived with the last HTTP message go first.
        if (ar.size() && !pass(b, ar.data(), ar.size(), true)) return;
        ar.consume(ar.size());
        if (br.size() && !pass(a, br.data(), br.size(), false)) return;
        br.consume(br.size());
        bool aOpen = true, bOpen = true;
        constexpr int kEndedIdleMs = 1000; // what a WebSocket side left may stay quiet
        const auto ended = [&](Stream& other) {
            other.endWrite();
            // A TLS side gets the socket's end with its close_notify.
            if (websocket) ::shutdown(other.fd(), SHUT_WR);
        };
        auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
        while (aOpen || bOpen) {
            bool readA = aOpen && a.pending(), readB = bOpen && b.pending();
            if (!readA && !readB) {
                pollfd fds[2] = {{aOpen ? a.fd() : -1, POLLIN, 0}, {bOpen ? b.fd() : -1, POLLIN, 0}};
                // Counted messages are told of soon after the traffic pauses, not only when it ends.
                const int tallyMs = int(std::chrono::milliseconds(MessageEvents::kTallyEvery).count());
                const int idle = websocket && !(aOpen && bOpen) ? std::min(kIdleMs, kEndedIdleMs) : kIdleMs;
                const int wait = messages && messages->owes() ? std::min(idle, tallyMs) : idle;
                const int n = ::poll(fds, 2, wait);
                if (n == 0 && wait < idle) {
                    messages->tally();
                    continue;
                }
                if (n == 0) return; // idle both ways, or a WebSocket's side left is quiet
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                readA = fds[0].revents != 0 && a.hasData();
                readB = fds[1].revents != 0 && b.hasData();
            }
            if (readA) {
                const long n = a.read(chunk.get(), kChunk);
                if (n < 0) return;
                if (n == 0) {
                    aOpen = false;
                    ended(b);
                } else if (!pass(b, chunk.get(), std::size_t(n), true)) {
                    return;
                }
            }
            if (readB) {
                const long n = b.read(chunk.get(), kChunk);
                if (n < 0) return;
                if (n == 0) {
                    bOpen = false;
                    ended(a);
                } else if (!pass(a, chunk.get(), std::size_t(n), false)) {
                    return;
                }
            }
        }
    }

    SSL_CTX* serverContext(const std::string& host) {
        std::lock_guard lock(mutex_);
        if (auto it = serverTls_.find(host); it != serverTls_.end()) return it->second.get();
        const auto leaf = ca_->leaf(host);
        if (!leaf) return nullptr;
        SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
        SSL_CTX* c = ctx.get();
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_use_certificate(c, leaf->cert);
        SSL_CTX_use_PrivateKey(c, leaf->key);
        SSL_CTX_add1_chain_cert(c, leaf->issuer);
        SSL_CTX_set_alpn_select_cb(c, selectHttp11, nullptr);
        return serverTls_.emplace(host, std::move(ctx)).first->second.get();
    }

    void handleConnect(Stream& cs, Reader& cr, Head& req, Client& client) {
        const auto auth = splitAuthority(req.target, 443);
        if (!auth) {
            badRequest("bad request: CONNECT to " + req.target);
            writeSimple(cs, 400, req.version, "Bad request\n");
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
        static const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";

        if (!decrypt) {
            const auto id = nextId_++;
            std::string error;
            const int fd = connectUpstream(t.host, t.port, client.lanSide, error);
            if (fd < 0) {
                connectionFailed(id, error, t, client);
                writeSimple(cs, error.starts_with("refused") ? 403 : 502, req.version, error + "\n");
                return;
            }
            client.conn->add(fd);
            {
                Stream upstream(fd);
                Reader none(upstream);
                // The answer to CONNECT goes out at once, and the client's first bytes follow after at most
                // a moment's wait for its process; the event waits longer in the writer if need be.
                const bool told = cs.write(established);
                out_.send({ProxyTunnel{.id = id, .client = client.text, .host = t.host, .port = t.port, .at = now()}},
                          nullptr, client.owner);
                if (told) relay(cs, cr, upstream, none, id, false);
            }
            client.conn->remove(fd);
            ::close(fd);
            return;
        }

        SSL_CTX* ctx = serverContext(t.host);
        if (!ctx) {
            connectionFailed(nextId_++, "bad request: no certificate can name " + t.host, t, client);
            writeSimple(cs, 400, req.version, "Bad request\n");
            return;
        }
        if (!cs.write(established)) return;
        // What goes through the tunnel decides: a TLS hello is answered with our certificate, anything
        // else is plain HTTP (ws:// through a proxy comes this way).
        if (!cr.size()) {
            if (!cs.readable(kIdleMs)) return;
            char first;
            if (::recv(cs.fd(), &first, 1, MSG_PEEK) != 1) return;
            if (first != 0x16) return serveTunnel(cs, cr, t, false, client);
        } else if (cr.data()[0] != 0x16) {
            return serveTunnel(cs, cr, t, false, client);
        }
        Stream tlsClient(cs.fd());
        if (!tlsClient.accept(ctx, cr.take())) return; // the client did not trust us, or went away
        Reader tlsReader(tlsClient);
        serveTunnel(tlsClient, tlsReader, t, true, client);
        tlsClient.endWrite();
    }

    // The requests inside a tunnel we see into.
    void serveTunnel(Stream& s, Reader& r, const Target& t, bool tls, Client& client) {
        Upstream up;
        const std::string origin = tls ? originUrl("https", t.host, t.port, 443) : originUrl("http", t.host, t.port, 80);
        for (;;) {
            Head inner;
            const auto rr = readHead(r, inner, true, kHeaderLimit, kIdleMs);
            if (rr == HeadRead::End || rr == HeadRead::Broken) break;
            if (rr == HeadRead::TooSlow) {
                writeSimple(s, 408, 11, "Request timeout\n");
                break;
            }
            if (rr != HeadRead::Ok || !inner.target.starts_with('/')) {
                connectionFailed(nextId_++,
                                 "bad request: " + (rr == HeadRead::Ok ? inner.target : readProblem(rr)), t,
                                 client);
                writeSimple(s, 400, rr == HeadRead::Ok ? inner.version : 11, "Bad request\n");
                break;
            }
            const Target it{t.host, t.port, inner.target};
            if (!exchange(s, r, inner, origin + inner.target, it, tls, client, up)) break;
        }
        up.close(*client.conn);
    }

    Output& out_;
    OwnerFinder owners_{ownerSource()};
    SslCtxPtr clientTls_;
    std::optional<Authority> ca_;
    std::uint16_t port_ = 0;
    int localListener_ = -1, lanListener_ = -1;
    std::atomic<std::uint64_t> nextId_{1};
    std::atomic<int> clients_{0};
    const int maxClients_ = clientLimit();
    Refusals refusals_{503, "Service Unavailable", "The proxy is too busy\n"};
    Refusals strangers_{403, "Forbidden", "This proxy serves only the programs of the user who runs it\n"};

    std::mutex mutex_; // guards everything below
    ProxyRules rules_;
    std::set<std::string> allowed_, reported_;
    std::set<std::shared_ptr<Conn>> conns_;
    std::condition_variable connsChanged_;
    bool stopping_ = false;
    std::map<std::string, SslCtxPtr> serverTls_;
};

} // namespace

int runEngine() {
    std::signal(SIGPIPE, SIG_IGN);
    // Allocator thresholds fixed rather than dynamic. Left to itself the allocator raises both after the
    // first large body: an arena then keeps up to twice that body spare at its end, which no trim gives
    // back, and each of its many arenas does. Large buffers (bodies, event lines) come from the arenas
    // rather than from mappings of their own, which with many threads busy serialise on the process's
    // address-space lock. malloc_trim never shortens a thread arena's free end: only a free in that arena
    // does, once the end is above the trim threshold, so each arena keeps up to the threshold (and the
    // top pad) resident after a busy spell whose threads are gone; a small threshold keeps that small.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 512 << 10);
    // One arena per core rather than eight: with a thread per client every arena gets used in a busy
    // spell, and each keeps what no trim returns: its free end below the threshold and the pages its
    // small free chunks share with live ones. Short critical sections and the per-thread caches keep the
    // fewer arenas from being fought over.
    ::mallopt(M_ARENA_MAX, int(std::max(2u, std::thread::hardware_concurrency())));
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
    // `stop` or the end of input: no client is taken from here on, and what the connections relayed until
    // they were shut is told before `stopped`.
    engine.shutdown();
    engine.settle(std::chrono::seconds(1));
    out.finish(ProxyEvent{ProxyEvent::Stopped{""}});
    // Connection threads may still be unwinding from the shutdown; nothing of theirs needs to finish.
    std::_Exit(0);
}

} // namespace sweeply::proxy
