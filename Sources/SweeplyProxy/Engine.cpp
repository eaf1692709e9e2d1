// The capture engine: listeners, HTTP forwarding, CONNECT tunnels and TLS interception.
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

#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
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
#include <vector>

#include "Authority.hpp"
#include "Capture/ProxyProtocol.hpp"
#include "SocketOwner.hpp"

namespace sweeply::proxy {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCaptureLimit = 10 * 1024 * 1024; // bytes of a body or message put in an event
constexpr std::size_t kHeaderLimit = 64 * 1024;         // a client's request head
constexpr std::size_t kUpstreamHeaderLimit = 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024; // one read
constexpr int kFirstPort = 9091, kLastPort = 9111;
constexpr int kContinueWaitMs = 1000; // how long a client waits for "100 Continue" before sending anyway

// A positive whole number from the environment (tests shrink the limits), or `dflt`.
long envNumber(const char* name, long dflt) {
    if (const char* v = std::getenv(name)) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end != v && *end == 0 && n > 0 && n < INT_MAX / 16) return n;
    }
    return dflt;
}
// The idle limit: 60 s, or SWEEPLY_PROXY_IDLE_MS milliseconds.
const int kIdleMs = int(envNumber("SWEEPLY_PROXY_IDLE_MS", 60'000));
// A request head, from its first byte, has this long to arrive whole, however it trickles in: 10 s, or
// SWEEPLY_PROXY_HEAD_MS milliseconds.
const int kHeadMs = int(envNumber("SWEEPLY_PROXY_HEAD_MS", 10'000));
// An origin may think about a complete request longer than a transfer may stall (long polls).
const int kAnswerWaitMs = kIdleMs * 5;

// Bytes of event lines that may wait for the app: 64 MiB, or SWEEPLY_PROXY_QUEUE_BYTES (tests shrink it).
std::size_t queueBudget() {
    if (const char* v = std::getenv("SWEEPLY_PROXY_QUEUE_BYTES")) {
        char* end = nullptr;
        const long long n = std::strtoll(v, &end, 10);
        if (end != v && *end == 0 && n > 0) return std::size_t(n);
    }
    return 64 * 1024 * 1024;
}
const std::size_t kQueueBudget = queueBudget();

Date now() {
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string versionText(unsigned v) {
    return "HTTP/" + std::to_string(v / 10) + "." + std::to_string(v % 10);
}

// Nagle's delay would hold back the small writes a streamed message is made of; the idle limit bounds
// every blocking read and write.
void tune(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{kIdleMs / 1000, (kIdleMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// ---- the event stream to the app ----

// The body (or message data) an event carries, and its truncation mark where the event has one.
Bytes* payloadOf(ProxyEvent& e, bool*& truncated) {
    truncated = nullptr;
    if (auto* r = std::get_if<ProxyRequest>(&e.value)) {
        truncated = &r->truncated;
        return &r->body;
    }
    if (auto* r = std::get_if<ProxyResponse>(&e.value)) {
        truncated = &r->truncated;
        return &r->body;
    }
    if (auto* m = std::get_if<ProxyWSMessage>(&e.value)) return &m->data;
    return nullptr;
}

void appendBase64(std::string& out, const Bytes& b) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Two output characters per 12 input bits, looked up at once.
    static const auto pairs = [] {
        std::array<char, 8192> t{};
        for (int i = 0; i < 4096; ++i) {
            t[std::size_t(2 * i)] = alphabet[i >> 6];
            t[std::size_t(2 * i + 1)] = alphabet[i & 63];
        }
        return t;
    }();
    const std::size_t at = out.size();
    out.resize(at + (b.size() + 2) / 3 * 4);
    char* o = out.data() + at;
    const std::uint8_t* p = b.data();
    const std::uint8_t* end = p + b.size() / 3 * 3;
    for (; p < end; p += 3, o += 4) {
        const std::uint32_t v = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        std::memcpy(o, &pairs[(v >> 12) * 2], 2);
        std::memcpy(o + 2, &pairs[(v & 0xfff) * 2], 2);
    }
    const std::size_t rest = b.size() % 3;
    if (rest) {
        const std::uint32_t v = std::uint32_t(p[0]) << 16 | (rest == 2 ? std::uint32_t(p[1]) << 8 : 0);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

// The first part of a body, for its event, and the length of all of it. Kept in blocks so that it
// is never copied as it grows; every full block is a multiple of three bytes and encodes on its own.
struct Capture {
    static constexpr std::size_t kBlock = 3 * 87'382;
    std::vector<Bytes> blocks;
    std::uint64_t total = 0;
    std::size_t kept = 0;

    void add(const char* p, std::size_t n) {
        total += n;
        while (n && kept < kCaptureLimit) {
            if (blocks.empty() || blocks.back().size() == kBlock) {
                blocks.emplace_back();
                if (blocks.size() > 1) blocks.back().reserve(std::min(kBlock, kCaptureLimit - kept));
            }
            Bytes& b = blocks.back();
            const auto take = std::min({n, kBlock - b.size(), kCaptureLimit - kept});
            b.insert(b.end(), reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + take);
            kept += take;
            p += take;
            n -= take;
        }
    }
    bool truncated() const { return total > kept; }
    void appendBase64To(std::string& out) const {
        for (const auto& b : blocks) appendBase64(out, b);
    }
};

// JSON text of `s`: quotes, backslashes, slashes and control characters escaped, byte sequences that
// are not UTF-8 replaced by U+FFFD, as the protocol's JSON writer does.
void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80) {
            if (c == '"' || c == '\\' || c == '/') out += '\\';
            out += char(c);
            ++p;
            continue;
        }
        if (c < 0x20) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            ++p;
            continue;
        }
        // A multi-byte sequence: its length, and the range its second byte must fall in.
        int n = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) n = 2;
        else if (c >= 0xe0 && c <= 0xef) n = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        else if (c >= 0xf0 && c <= 0xf4) n = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        bool ok = n > 0 && end - p >= n && p[1] >= lo && p[1] <= hi;
        for (int i = 2; ok && i < n; ++i) ok = p[i] >= 0x80 && p[i] <= 0xbf;
        if (!ok) {
            out += "\xef\xbf\xbd";
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), std::size_t(n));
        p += n;
    }
    out += '"';
}

void appendHeaders(std::string& out, const std::vector<ProxyHeader>& headers) {
    out += '[';
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i) out += ',';
        out += '[';
        appendJsonString(out, headers[i].name);
        out += ',';
        appendJsonString(out, headers[i].value);
        out += ']';
    }
    out += ']';
}

void appendAt(std::string& out, Date at) {
    char buf[40];
    const auto us = at.time_since_epoch().count();
    const auto whole = us / 1'000'000, frac = us % 1'000'000;
    std::snprintf(buf, sizeof buf, "%s%lld.%06lld", us < 0 && whole == 0 ? "-" : "", static_cast<long long>(whole),
                  static_cast<long long>(frac < 0 ? -frac : frac));
    out += buf;
}

// How request and response lines begin: the time, then the body (what was captured of it, or the
// event's own) and its length.
void appendHead(std::string& out, Date at, const Capture* body, const Bytes& own, std::int64_t length) {
    out.reserve(512 + (body ? body->kept : own.size()) / 3 * 4);
    out += "{\"at\":";
    appendAt(out, at);
    out += ",\"body_b64\":\"";
    if (body) body->appendBase64To(out);
    else appendBase64(out, own);
    out += "\",\"body_len\":";
    out += std::to_string(length);
}

// The event's line. Traffic events, the busy ones, are written here directly (keys in the protocol's
// sorted order, bodies encoded straight into their place); the rest go through the protocol's writer.
std::string lineOf(const ProxyEvent& e, const Capture* body) {
    std::string out;
    const auto number = [&](auto v) { out += std::to_string(v); };
    if (const auto* r = std::get_if<ProxyRequest>(&e.value)) {
        appendHead(out, r->at, body, r->body, r->bodyLength);
        out += ",\"client\":";
        appendJsonString(out, r->client);
        out += ",\"headers\":";
        appendHeaders(out, r->headers);
        out += ",\"id\":";
        number(r->id);
        out += ",\"method\":";
        appendJsonString(out, r->method);
        if (r->pid) {
            out += ",\"pid\":";
            number(*r->pid);
        }
        out += r->truncated ? ",\"truncated\":true" : ",\"truncated\":false";
        out += ",\"type\":\"request\",\"url\":";
        appendJsonString(out, r->url);
        out += ",\"version\":";
        appendJsonString(out, r->version);
        out += "}\n";
        return out;
    }
    if (const auto* r = std::get_if<ProxyResponse>(&e.value)) {
        appendHead(out, r->at, body, r->body, r->bodyLength);
        out += ",\"headers\":";
        appendHeaders(out, r->headers);
        out += ",\"id\":";
        number(r->id);
        out += ",\"status\":";
        number(r->status);
        out += r->truncated ? ",\"truncated\":true" : ",\"truncated\":false";
        out += ",\"type\":\"response\",\"version\":";
        appendJsonString(out, r->version);
        out += "}\n";
        return out;
    }
    if (const auto* m = std::get_if<ProxyWSMessage>(&e.value)) {
        out.reserve(160 + m->data.size() / 3 * 4);
        out += "{\"at\":";
        appendAt(out, m->at);
        if (m->compressed) out += ",\"compressed\":true";
        out += ",\"data_b64\":\"";
        appendBase64(out, m->data);
        out += m->outgoing ? "\",\"dir\":\"out\",\"id\":" : "\",\"dir\":\"in\",\"id\":";
        number(m->id);
        out += ",\"len\":";
        number(m->length);
        out += ",\"opcode\":";
        appendJsonString(out, m->opcode);
        out += ",\"type\":\"ws\"}\n";
        return out;
    }
    return e.line();
}

// One line per event, in order, written by a thread of its own so that a reader slow to drain stdout
// never stalls traffic. What waits is bounded: past half the budget events lose their bodies (their
// lengths stay, marked truncated), past the whole budget they are dropped and counted.
class Output {
  public:
    Output() : writer_([this] { run(); }) {}
    ~Output() { finish(); }

    // `body`, when given, is the body of a request or response event (which then carries none itself);
    // `owner`, the client's process for the event's pid, which may still be being looked up: the line
    // then waits for it here, on the writer's thread, and traffic does not.
    void send(ProxyEvent e, const Capture* body = nullptr, std::shared_ptr<const Owner> owner = {}) {
        bool* truncated;
        Bytes* payload = payloadOf(e, truncated);
        const bool traffic = std::holds_alternative<ProxyRequest>(e.value) ||
                             std::holds_alternative<ProxyResponse>(e.value) ||
                             std::holds_alternative<ProxyWSMessage>(e.value) ||
                             std::holds_alternative<ProxyEvent::Error>(e.value) ||
                             std::holds_alternative<ProxyTunnel>(e.value);
        const std::size_t bodySize = body ? body->kept : payload ? payload->size() : 0;
        if (bodySize) {
            std::lock_guard lock(mutex_);
            if (queued_ + bodySize / 3 * 4 > kQueueBudget / 2) {
                body = nullptr;
                if (payload) {
                    payload->clear();
                    payload->shrink_to_fit();
                }
                if (truncated) *truncated = true;
            }
        }
        Line line;
        if (std::optional<std::int32_t>* pid = pidOf(e); pid && owner) {
            if (owner->done()) *pid = owner->wait({});
            else *pid = kPidPending, line.owner = std::move(owner);
        }
        line.text = lineOf(e, body);
        if (line.owner) {
            // Where the pid goes once known (keys are in order, and `,"` never occurs inside a string).
            line.pidAt = line.text.find(kPendingKey);
            if (line.pidAt == std::string::npos) line.owner.reset();
            else line.text.erase(line.pidAt, kPendingKey.size());
        }
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            if (traffic && queued_ + line.text.size() > kQueueBudget) {
                ++dropped_;
                return;
            }
            queued_ += line.text.size();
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
            if (!done_ && queued_ < kChunk) {
                // Let a busy engine gather a batch: one wake-up and one write for many small events.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                lock.lock();
            }
            std::deque<Line> batch;
            batch.swap(queue_);
            lock.unlock();
            std::size_t written = 0;
            for (auto& line : batch) {
                written += line.text.size();
                if (line.owner) {
                    if (const auto pid = line.owner->wait(std::chrono::seconds(5)))
                        line.text.insert(line.pidAt, ",\"pid\":" + std::to_string(*pid));
                }
                std::fwrite(line.text.data(), 1, line.text.size(), stdout);
                line = Line{};
            }
            std::fflush(stdout);
            lock.lock();
            queued_ -= written;
            if (dropped_ && queued_ < kQueueBudget / 2) {
                std::fprintf(stderr, "%llu events were dropped while the app was not reading\n",
                             static_cast<unsigned long long>(dropped_));
                dropped_ = 0;
            }
        }
    }

    static constexpr std::int32_t kPidPending = INT32_MIN;
    static constexpr std::string_view kPendingKey = ",\"pid\":-2147483648";
    struct Line {
        std::string text;
        std::shared_ptr<const Owner> owner; // a pid to put in at `pidAt` once looked up
        std::size_t pidAt = 0;
    };

    static std::optional<std::int32_t>* pidOf(ProxyEvent& e) {
        if (auto* r = std::get_if<ProxyRequest>(&e.value)) return &r->pid;
        if (auto* t = std::get_if<ProxyTunnel>(&e.value)) return &t->pid;
        if (auto* x = std::get_if<ProxyEvent::Error>(&e.value)) return &x->pid;
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Line> queue_;
    std::size_t queued_ = 0;
    std::uint64_t dropped_ = 0;
    bool done_ = false;
    std::thread writer_; // last: starts once the rest exists
};

// ---- sockets and TLS ----

// A socket BIO that first serves bytes already read from the socket (a client may send its TLS hello
// in the same packet as CONNECT).
struct FdBioState {
    int fd;
    std::string prefix;
    std::size_t at = 0;
};

int fdBioRead(BIO* b, char* out, int len) {
    auto* s = static_cast<FdBioState*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (s->at < s->prefix.size()) {
        const auto n = std::min(std::size_t(len), s->prefix.size() - s->at);
        std::memcpy(out, s->prefix.data() + s->at, n);
        s->at += n;
        if (s->at == s->prefix.size()) std::string().swap(s->prefix), s->at = 0;
        return int(n);
    }
    for (;;) {
        const auto n = ::recv(s->fd, out, std::size_t(len), 0);
        if (n < 0 && errno == EINTR) continue;
        // The idle limit passed: retryable, so that a reader allowed to wait longer can go on.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
        return n < 0 ? -1 : int(n);
    }
}

int fdBioWrite(BIO* b, const char* in, int len) {
    auto* s = static_cast<FdBioState*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    for (;;) {
        const auto n = ::send(s->fd, in, std::size_t(len), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : int(n);
    }
}

long fdBioCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int fdBioCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

int fdBioDestroy(BIO* b) {
    delete static_cast<FdBioState*>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

BIO* fdBio(int fd, std::string prefix) {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sweeply socket");
        BIO_meth_set_read(m, fdBioRead);
        BIO_meth_set_write(m, fdBioWrite);
        BIO_meth_set_ctrl(m, fdBioCtrl);
        BIO_meth_set_create(m, fdBioCreate);
        BIO_meth_set_destroy(m, fdBioDestroy);
        return m;
    }();
    BIO* b = BIO_new(method);
    BIO_set_data(b, new FdBioState{fd, std::move(prefix)});
    return b;
}

// A connected socket, plain or TLS; blocking, with the idle limit on every read and write.
class Stream {
  public:
    explicit Stream(int fd) : fd_(fd) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (ssl_) SSL_free(ssl_);
    }

    int fd() const { return fd_; }
    bool tls() const { return ssl_ != nullptr; }
    SSL* ssl() const { return ssl_; }

    // The TLS server side, over `prefix` and then the socket.
    bool accept(SSL_CTX* ctx, std::string prefix) {
        ssl_ = SSL_new(ctx);
        BIO* b = fdBio(fd_, std::move(prefix));
        SSL_set_bio(ssl_, b, b);
        const bool ok = SSL_accept(ssl_) == 1;
        if (!ok) ERR_clear_error();
        return ok;
    }
    // The TLS client side; `prepare` names the server before the handshake.
    template <class F> bool connect(SSL_CTX* ctx, F&& prepare) {
        ssl_ = SSL_new(ctx);
        BIO* b = fdBio(fd_, {});
        SSL_set_bio(ssl_, b, b);
        prepare(ssl_);
        return SSL_connect(ssl_) == 1;
    }

    // Bytes read (> 0), 0 at the end of the stream, -1 on an error or after the idle limit.
    long read(char* p, std::size_t n) {
        if (ssl_) {
            const int r = SSL_read(ssl_, p, int(std::min<std::size_t>(n, INT_MAX)));
            if (r > 0) return r;
            const int err = SSL_get_error(ssl_, r);
            ERR_clear_error();
            if (err == SSL_ERROR_WANT_READ) errno = EAGAIN;
            return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        for (;;) {
            const auto r = ::recv(fd_, p, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return long(r);
        }
    }

    bool write(const char* p, std::size_t n) {
        while (n) {
            long r;
            if (ssl_) {
                r = SSL_write(ssl_, p, int(std::min<std::size_t>(n, 1u << 30)));
                if (r <= 0) ERR_clear_error();
            } else {
                r = ::send(fd_, p, n, MSG_NOSIGNAL);
                if (r < 0 && errno == EINTR) continue;
            }
            if (r <= 0) return false;
            p += r;
            n -= std::size_t(r);
        }
        return true;
    }
    bool write(std::string_view s) { return write(s.data(), s.size()); }

    bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
    // After the socket turned readable: whether a read would now return data or the end, rather than
    // wait (TLS records such as session tickets carry no data).
    bool hasData() {
        if (!ssl_ || SSL_pending(ssl_) > 0) return true;
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        char c;
        const int r = SSL_peek(ssl_, &c, 1);
        const int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
        ERR_clear_error();
        ::fcntl(fd_, F_SETFL, flags);
        return err != SSL_ERROR_WANT_READ;
    }
    // Whether something can be read (or the end seen) within `ms`.
    bool readable(int ms) const {
        if (pending()) return true;
        pollfd p{fd_, POLLIN, 0};
        int r;
        do r = ::poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        return r > 0;
    }
    // The end of our sending side: close_notify for TLS, a half-close for plain sockets.
    void endWrite() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            ERR_clear_error();
        } else {
            ::shutdown(fd_, SHUT_WR);
        }
    }

  private:
    int fd_;
    SSL* ssl_ = nullptr;
};

// Buffered reads from a stream; holds at most one head plus one read.
class Reader {
  public:
    explicit Reader(Stream& s) : s_(s) {}
    Stream& stream() { return s_; }
    std::size_t size() const { return end_ - begin_; }
    const char* data() const { return mem_.get() + begin_; }
    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    // Reads once more: bytes read, 0 at the end, -1 on an error or after the idle limit.
    long fill(std::size_t want = kChunk) {
        if (begin_ > 0 && cap_ - end_ < want) {
            std::memmove(mem_.get(), mem_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (cap_ - end_ < want) {
            const auto cap = std::max(end_ + want, cap_ * 2);
            auto mem = std::make_unique_for_overwrite<char[]>(cap);
            if (end_ > begin_) std::memcpy(mem.get(), mem_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            mem_ = std::move(mem);
            cap_ = cap;
        }
        const long n = s_.read(mem_.get() + end_, want);
        if (n > 0) end_ += std::size_t(n);
        return n;
    }
    // Gives back the buffer's memory when nothing is buffered.
    void release() {
        if (begin_ != end_) return;
        mem_.reset();
        cap_ = begin_ = end_ = 0;
    }
    // Everything buffered, taken out.
    std::string take() {
        std::string out(data(), size());
        begin_ = end_ = 0;
        return out;
    }
    bool ready(int ms) const { return size() > 0 || s_.readable(ms); }

  private:
    Stream& s_;
    std::unique_ptr<char[]> mem_;
    std::size_t cap_ = 0, begin_ = 0, end_ = 0;
};

// ---- HTTP/1.x messages ----

struct Head {
    std::string raw;                  // the head as received, blank line included
    std::vector<ProxyHeader> headers; // as sent, in order, repeats kept
    std::vector<std::string> lines;   // each header's text as received (folded lines joined by CRLF)
    std::string method, target;       // requests
    int status = 0;                   // responses
    unsigned version = 11;

    const std::string* find(std::string_view name) const {
        for (const auto& h : headers)
            if (iequals(h.name, name)) return &h.value;
        return nullptr;
    }
    // Whether any header `name` lists `token` (comma-separated, any case).
    bool lists(std::string_view name, std::string_view token) const {
        for (const auto& h : headers) {
            if (!iequals(h.name, name)) continue;
            std::string_view v = h.value;
            while (!v.empty()) {
                const auto comma = v.find(',');
                if (iequals(trim(v.substr(0, comma)), token)) return true;
                if (comma == std::string_view::npos) break;
                v.remove_prefix(comma + 1);
            }
        }
        return false;
    }
    bool keepAlive() const {
        if (lists("Connection", "close")) return false;
        return version >= 11 || lists("Connection", "keep-alive");
    }
};

// The head as received without the header lines named `name`.
std::string headWithout(const Head& h, std::string_view name) {
    std::string out = h.raw.substr(0, h.raw.find('\n') + 1);
    for (std::size_t i = 0; i < h.headers.size(); ++i) {
        if (iequals(h.headers[i].name, name)) continue;
        out += h.lines[i];
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

enum class HeadRead { Ok, End, Broken, Bad, TooLarge, TooSlow };

bool parseVersion(std::string_view s, unsigned& v) {
    if (s == "HTTP/1.1") v = 11;
    else if (s == "HTTP/1.0") v = 10;
    else return false;
    return true;
}

bool tokenChar(char c) {
    return c > ' ' && c < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

bool parseHead(std::string_view text, bool request, Head& h) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return false;
    const auto first = lines.front();
    const auto sp1 = first.find(' ');
    if (sp1 == std::string_view::npos) return false;
    if (request) {
        const auto sp2 = first.rfind(' ');
        if (sp2 == sp1) return false;
        h.method = std::string(first.substr(0, sp1));
        h.target = std::string(trim(first.substr(sp1 + 1, sp2 - sp1 - 1)));
        if (h.method.empty() || h.target.empty() || !std::all_of(h.method.begin(), h.method.end(), tokenChar))
            return false;
        if (!parseVersion(first.substr(sp2 + 1), h.version)) return false;
    } else {
        if (!parseVersion(first.substr(0, sp1), h.version)) return false;
        const auto code = first.substr(sp1 + 1, 3);
        if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        h.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (line.front() == ' ' || line.front() == '\t') { // an obsolete folded continuation
            if (h.headers.empty()) return false;
            h.headers.back().value += " " + std::string(trim(line));
            h.lines.back() += "\r\n" + std::string(line);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return false;
        const auto name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), tokenChar)) return false;
        h.headers.push_back({std::string(name), std::string(trim(line.substr(colon + 1)))});
        h.lines.emplace_back(line);
    }
    return true;
}

// Reads one head; waits at most `firstWaitMs` for its first byte (then the idle limit applies to each
// read, and a request's head must be whole within the head limit of its first byte).
HeadRead readHead(Reader& r, Head& h, bool request, std::size_t limit, int firstWaitMs) {
    const auto waitUntil = Clock::now() + std::chrono::milliseconds(firstWaitMs);
    std::optional<Clock::time_point> headUntil;
    std::size_t scanned = 0;
    for (;;) {
        // Empty lines ahead of a request line are ignored.
        while (request && r.size() && (r.data()[0] == '\r' || r.data()[0] == '\n')) r.consume(1);
        const std::string_view have(r.data(), r.size());
        std::size_t end = std::string_view::npos;
        for (auto nl = have.find('\n', scanned); nl != std::string_view::npos; nl = have.find('\n', nl + 1)) {
            const auto next = nl + 1;
            if (next < have.size() && have[next] == '\n') {
                end = next + 1;
                break;
            }
            if (next + 1 < have.size() && have[next] == '\r' && have[next + 1] == '\n') {
                end = next + 2;
                break;
            }
        }
        if (end != std::string_view::npos) {
            if (end > limit) return HeadRead::TooLarge;
            h.raw.assign(have.substr(0, end));
            r.consume(end);
            return parseHead(h.raw, request, h) ? HeadRead::Ok : HeadRead::Bad;
        }
        if (have.size() > limit) return HeadRead::TooLarge;
        scanned = have.size() >= 2 ? have.size() - 2 : 0;
        const bool empty = have.empty();
        if (request && !empty) {
            if (!headUntil) headUntil = Clock::now() + std::chrono::milliseconds(kHeadMs);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*headUntil - Clock::now());
            if (left.count() <= 0 || !r.stream().readable(int(left.count()))) return HeadRead::TooSlow;
        }
        const long n = r.fill();
        if (n < 0 && empty && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < waitUntil) continue;
        if (n <= 0) return empty && n == 0 ? HeadRead::End : HeadRead::Broken;
    }
}

struct Framing {
    enum Kind { None, Length, Chunked, Close } kind = None;
    std::uint64_t length = 0;
};

bool parseLength(std::string_view s, std::uint64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    return true;
}

// Content-Length values must agree (a list of one repeated value is one value).
std::optional<std::optional<std::uint64_t>> contentLength(const Head& h) {
    std::optional<std::uint64_t> out;
    for (const auto& hd : h.headers) {
        if (!iequals(hd.name, "Content-Length")) continue;
        std::string_view v = hd.value;
        while (!v.empty()) {
            const auto comma = v.find(',');
            std::uint64_t n;
            if (!parseLength(trim(v.substr(0, comma)), n) || (out && *out != n)) return std::nullopt;
            out = n;
            if (comma == std::string_view::npos) break;
            v.remove_prefix(comma + 1);
        }
    }
    return out;
}

// Whether the last transfer coding is chunked; absent without Transfer-Encoding.
std::optional<bool> chunkedLast(const Head& h) {
    std::optional<bool> out;
    for (const auto& hd : h.headers) {
        if (!iequals(hd.name, "Transfer-Encoding")) continue;
        std::string_view v = hd.value;
        while (!v.empty()) {
            const auto comma = v.find(',');
            const auto coding = trim(v.substr(0, comma));
            if (!coding.empty()) out = iequals(coding, "chunked");
            if (comma == std::string_view::npos) break;
            v.remove_prefix(comma + 1);
        }
    }
    return out;
}

// A request's body framing; absent for a request no server could read alike (the safe reading of
// both Content-Length and Transfer-Encoding is none at all).
std::optional<Framing> requestFraming(const Head& h) {
    const auto te = chunkedLast(h);
    const auto cl = contentLength(h);
    if (!cl) return std::nullopt;
    if (te) {
        if (!*te || *cl) return std::nullopt;
        return Framing{Framing::Chunked};
    }
    if (*cl && **cl) return Framing{Framing::Length, **cl};
    return Framing{};
}

std::optional<Framing> responseFraming(const Head& h, bool head) {
    if (head || h.status / 100 == 1 || h.status == 204 || h.status == 304) return Framing{};
    if (const auto te = chunkedLast(h)) return Framing{*te ? Framing::Chunked : Framing::Close};
    const auto cl = contentLength(h);
    if (!cl) return std::nullopt;
    if (*cl) return Framing{Framing::Length, **cl};
    return Framing{Framing::Close};
}

// Follows chunked framing byte by byte to find where the message ends; hands over the data bytes.
class ChunkedDecoder {
  public:
    bool done() const { return state_ == Done; }
    bool bad() const { return state_ == Bad; }
    // Consumes from `p` up to the end of the message; the number of bytes that belong to it.
    template <class F> std::size_t feed(const char* p, std::size_t n, F&& onData) {
        std::size_t i = 0;
        while (i < n && state_ != Done && state_ != Bad) {
            if (state_ == Data) {
                const auto take = std::size_t(std::min<std::uint64_t>(left_, n - i));
                onData(p + i, take);
                i += take;
                left_ -= take;
                if (left_ == 0) state_ = DataEnd;
                continue;
            }
            const char c = p[i++];
            switch (state_) {
            case Size:
                if (std::isxdigit(static_cast<unsigned char>(c))) {
                    if (++digits_ > 15) state_ = Bad;
                    left_ = left_ * 16 + std::uint64_t(std::isdigit(static_cast<unsigned char>(c))
                                                           ? c - '0'
                                                           : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
                } else if (digits_ && (c == ';' || c == ' ' || c == '\t')) {
                    state_ = Extension;
                } else if (digits_ && c == '\r') {
                    state_ = SizeLf;
                } else if (digits_ && c == '\n') {
                    sizeDone();
                } else {
                    state_ = Bad;
                }
                break;
            case Extension:
                if (c == '\n') sizeDone();
                break;
            case SizeLf:
                if (c == '\n') sizeDone();
                else state_ = Bad;
                break;
            case DataEnd:
                if (c == '\r') state_ = DataLf;
                else if (c == '\n') state_ = Size;
                else state_ = Bad;
                break;
            case DataLf:
                state_ = c == '\n' ? Size : Bad;
                break;
            case TrailerStart:
                if (c == '\r') state_ = FinalLf;
                else if (c == '\n') state_ = Done;
                else state_ = Trailer;
                break;
            case Trailer:
                if (c == '\n') state_ = TrailerStart;
                break;
            case FinalLf:
                state_ = c == '\n' ? Done : Bad;
                break;
            default:
                break;
            }
        }
        return i;
    }

  private:
    void sizeDone() {
        state_ = left_ ? Data : TrailerStart;
        digits_ = 0;
    }
    enum State { Size, Extension, SizeLf, Data, DataEnd, DataLf, TrailerStart, Trailer, FinalLf, Done, Bad };
    State state_ = Size;
    std::uint64_t left_ = 0;
    int digits_ = 0;
};

enum class Pass { Done, InFailed, OutFailed, Bad };

// Passes one body from `in` to `out` as it arrives, never holding more than one read; `head` (when not
// empty) goes out with the first bytes.
Pass passBody(Reader& in, Stream& out, const Framing& f, Capture& cap, std::string& head) {
    const auto forward = [&](const char* p, std::size_t n) {
        if (head.empty()) return out.write(p, n);
        bool ok;
        if (n <= 16 * 1024) {
            head.append(p, n);
            ok = out.write(head);
        } else {
            ok = out.write(head) && out.write(p, n);
        }
        head.clear();
        return ok;
    };
    switch (f.kind) {
    case Framing::None:
        break;
    case Framing::Length:
        for (std::uint64_t left = f.length; left;) {
            if (!in.size() && in.fill(std::size_t(std::min<std::uint64_t>(left, kChunk))) <= 0) return Pass::InFailed;
            const auto n = std::size_t(std::min<std::uint64_t>(left, in.size()));
            cap.add(in.data(), n);
            if (!forward(in.data(), n)) return Pass::OutFailed;
            in.consume(n);
            left -= n;
        }
        break;
    case Framing::Close:
        for (;;) {
            if (!in.size()) {
                const long n = in.fill();
                if (n == 0) break;
                if (n < 0) return Pass::InFailed;
            }
            cap.add(in.data(), in.size());
            if (!forward(in.data(), in.size())) return Pass::OutFailed;
            in.consume(in.size());
        }
        break;
    case Framing::Chunked: {
        // The framing bytes pass unchanged; the capture holds only the data.
        ChunkedDecoder dec;
        while (!dec.done()) {
            if (!in.size() && in.fill() <= 0) return Pass::InFailed;
            const auto used = dec.feed(in.data(), in.size(), [&](const char* p, std::size_t n) { cap.add(p, n); });
            if (dec.bad()) return Pass::Bad;
            if (!forward(in.data(), used)) return Pass::OutFailed;
            in.consume(used);
        }
        break;
    }
    }
    if (!head.empty()) {
        const bool ok = out.write(head);
        head.clear();
        if (!ok) return Pass::OutFailed;
    }
    return Pass::Done;
}

// ---- WebSocket frames, followed as they pass ----

// Whether an upgrade's answer agreed on permessage-deflate ("permessage-deflate; param, other").
bool agreesDeflate(const Head& res) {
    for (const auto& h : res.headers) {
        if (!iequals(h.name, "Sec-WebSocket-Extensions")) continue;
        std::string_view v = h.value;
        while (!v.empty()) {
            const auto comma = v.find(',');
            const auto item = v.substr(0, comma);
            if (iequals(trim(item.substr(0, item.find(';'))), "permessage-deflate")) return true;
            if (comma == std::string_view::npos) break;
            v.remove_prefix(comma + 1);
        }
    }
    return false;
}

// A deflated message stream (permessage-deflate) inflated for its events: a message's data goes in as it
// passes, the inflated bytes are kept up to the capture limit and counted. The window lasts across
// messages, as the sender's may.
class Inflater {
  public:
    Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void feed(const std::uint8_t* p, std::size_t n, Bytes& to, std::int64_t& length) {
        if (!ok_) return;
        z_.next_in = const_cast<std::uint8_t*>(p);
        z_.avail_in = unsigned(n);
        std::uint8_t out[16384];
        do {
            z_.next_out = out;
            z_.avail_out = sizeof out;
            const int rc = inflate(&z_, Z_SYNC_FLUSH);
            const std::size_t got = sizeof out - z_.avail_out;
            length += std::int64_t(got);
            to.insert(to.end(), out, out + std::min(got, kCaptureLimit - std::min(kCaptureLimit, to.size())));
            if (rc == Z_STREAM_END) inflateReset(&z_); // a sender that ended its stream starts a new one
            else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                inflateReset(&z_); // not deflate after all: what came out stands, the rest of it is lost
                return;
            } else if (rc == Z_BUF_ERROR && got == 0) {
                return;
            }
        } while (z_.avail_in || z_.avail_out == 0);
    }
    // A message's end: the flush marker its sender left off.
    void finish(Bytes& to, std::int64_t& length) {
        static constexpr std::uint8_t tail[] = {0, 0, 0xff, 0xff};
        feed(tail, sizeof tail, to, length);
    }

  private:
    z_stream z_{};
    bool ok_ = false;
};

// The messages of one direction: frame heads are parsed, payloads unmasked into the capture up to its
// limit (inflated first when the message was sent deflated); nothing else is held.
class FrameReader {
  public:
    explicit FrameReader(bool deflate) {
        if (deflate) inflater_ = std::make_unique<Inflater>();
    }

    template <class F> void feed(const char* p, std::size_t n, F&& onMessage) {
        while (n) {
            if (!inPayload_) {
                head_.push_back(p[0]);
                ++p;
                --n;
                headComplete();
                continue;
            }
            const auto take = std::size_t(std::min<std::uint64_t>(left_, n));
            Bytes& to = control_ ? controlData_ : data_;
            std::int64_t& len = control_ ? controlLength_ : length_;
            if (!control_ && compressed_) {
                Bytes plain(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + take);
                if (masked_)
                    for (std::size_t i = 0; i < take; ++i) plain[i] ^= mask_[(at_ + i) % 4];
                inflater_->feed(plain.data(), plain.size(), to, len);
            } else {
                for (std::size_t i = 0; i < take; ++i) {
                    if (to.size() < kCaptureLimit) {
                        auto b = static_cast<std::uint8_t>(p[i]);
                        if (masked_) b ^= mask_[(at_ + i) % 4];
                        to.push_back(b);
                    }
                }
                len += std::int64_t(take);
            }
            at_ += take;
            left_ -= take;
            p += take;
            n -= take;
            if (!left_) frameDone(onMessage);
        }
        if (inPayload_ && !left_) frameDone(onMessage);
    }

  private:
    bool headComplete() {
        if (head_.size() < 2) return false;
        const auto b1 = static_cast<unsigned char>(head_[1]);
        std::size_t need = 2;
        if ((b1 & 0x7f) == 126) need += 2;
        if ((b1 & 0x7f) == 127) need += 8;
        if (b1 & 0x80) need += 4;
        if (head_.size() < need) return false;
        const auto b0 = static_cast<unsigned char>(head_[0]);
        std::uint64_t len = b1 & 0x7f;
        std::size_t at = 2;
        if (len == 126) {
            len = std::uint64_t(static_cast<unsigned char>(head_[2])) << 8 | static_cast<unsigned char>(head_[3]);
            at = 4;
        } else if (len == 127) {
            len = 0;
            for (int i = 0; i < 8; ++i) len = len << 8 | static_cast<unsigned char>(head_[2 + i]);
            at = 10;
        }
        masked_ = b1 & 0x80;
        if (masked_)
            for (int i = 0; i < 4; ++i) mask_[i] = static_cast<std::uint8_t>(head_[at + i]);
        op_ = b0 & 0x0f;
        fin_ = b0 & 0x80;
        control_ = op_ >= 8;
        if (control_) {
            controlData_.clear();
            controlLength_ = 0;
        } else if (op_ != 0) {
            opcode_ = opName(op_);
            data_.clear();
            length_ = 0;
            // The first frame's first reserved bit marks a deflated message, when the extension was agreed.
            compressed_ = inflater_ && (b0 & 0x40);
        }
        left_ = len;
        at_ = 0;
        inPayload_ = true;
        head_.clear();
        return true;
    }
    template <class F> void frameDone(F& onMessage) {
        inPayload_ = false;
        if (control_) {
            onMessage(opName(op_), controlData_, controlLength_, false);
        } else if (fin_) {
            if (compressed_) inflater_->finish(data_, length_);
            onMessage(opcode_, data_, length_, compressed_);
            data_.clear();
            length_ = 0;
            compressed_ = false;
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

    std::string head_;
    std::unique_ptr<Inflater> inflater_; // when permessage-deflate was agreed
    bool compressed_ = false;
    bool inPayload_ = false, masked_ = false, fin_ = false, control_ = false;
    std::uint8_t mask_[4] = {};
    int op_ = 0;
    std::uint64_t left_ = 0, at_ = 0;
    std::string opcode_;
    Bytes data_, controlData_;
    std::int64_t length_ = 0, controlLength_ = 0;
};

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

// Runs `f` on a detached thread with a small stack (connections need little, and thousands may be open).
// False, with errno set, when no thread can be started (a process limit, or memory).
bool startThread(std::function<void()> f) {
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
    constexpr std::size_t kStack = 4u << 20; // instrumented frames are several times larger
#else
    constexpr std::size_t kStack = 512u << 10;
#endif
    auto* job = new std::function<void()>(std::move(f));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const int rc = ::pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
            (*run)();
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attr);
    if (rc == 0) return true;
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

// Clients turned away get a 503 at once, never a wait; the log says why, at most once a second.
class Refusals {
  public:
    void refuse(int fd, const std::string& why) {
        static constexpr std::string_view busy = "HTTP/1.1 503 Service Unavailable\r\n"
                                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                                 "Content-Length: 22\r\nConnection: close\r\n\r\n"
                                                 "The proxy is too busy\n";
        ::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // What the client already sent is read away, so that closing does not reset the answer away.
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(fd);
        ++count_;
        const auto t = Clock::now();
        if (t - logged_ < std::chrono::seconds(1)) return;
        std::fprintf(stderr, "refused %llu client%s with 503: %s\n", static_cast<unsigned long long>(count_),
                     count_ == 1 ? "" : "s", why.c_str());
        std::fflush(stderr);
        count_ = 0;
        logged_ = t;
    }

  private:
    std::uint64_t count_ = 0;
    Clock::time_point logged_{};
};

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

    // Closes the listeners and every open connection.
    void shutdown() {
        if (localListener_ >= 0) ::shutdown(localListener_, SHUT_RDWR);
        if (lanListener_ >= 0) ::shutdown(lanListener_, SHUT_RDWR);
        std::lock_guard lock(mutex_);
        for (auto& c : conns_) c->shutdownAll();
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

    // Whether the accept thread could start.
    bool startAccepting(int listener, bool lanSide) {
        return startThread([this, listener, lanSide] {
            Refusals refusals;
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
                    refusals.refuse(fd, "the limit of " + std::to_string(maxClients_) + " clients at once is reached");
                    continue;
                }
                const bool started = startThread([this, fd, lanSide] {
                    serve(fd, lanSide);
                    clients_.fetch_sub(1);
                });
                if (!started) {
                    clients_.fetch_sub(1);
                    refusals.refuse(fd, std::string("no thread can be started for it: ") + std::strerror(errno));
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
        return c;
    }
    void unregister(const std::shared_ptr<Conn>& c) {
        std::lock_guard lock(mutex_);
        conns_.erase(c);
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
        if (!lanSide) client.owner = owners_.find(peer, local);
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
    // WebSocket, each message becomes a `ws` event. One thread serves both directions so that a TLS
    // stream is never used from two threads at once.
    void relay(Stream& a, Reader& ar, Stream& b, Reader& br, std::uint64_t id, bool websocket, bool deflate = false) {
        FrameReader fromClient(deflate), fromServer(deflate);
        const auto pass = [&](Stream& to, const char* data, std::size_t n, bool outgoing) {
            if (websocket)
                (outgoing ? fromClient : fromServer)
                    .feed(data, n,
                          [&](const std::string& op, const Bytes& bytes, std::int64_t length, bool compressed) {
                              out_.send({ProxyWSMessage{.id = id,
                                                        .outgoing = outgoing,
                                                        .opcode = op,
                                                        .data = bytes,
                                                        .length = length,
                                                        .at = now(),
                                                        .compressed = compressed}});
                          });
            return to.write(data, n);
        };
        // Bytes that arrived with the last HTTP message go first.
        if (ar.size() && !pass(b, ar.data(), ar.size(), true)) return;
        ar.consume(ar.size());
        if (br.size() && !pass(a, br.data(), br.size(), false)) return;
        br.consume(br.size());
        bool aOpen = true, bOpen = true;
        auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
        while (aOpen || bOpen) {
            bool readA = aOpen && a.pending(), readB = bOpen && b.pending();
            if (!readA && !readB) {
                pollfd fds[2] = {{aOpen ? a.fd() : -1, POLLIN, 0}, {bOpen ? b.fd() : -1, POLLIN, 0}};
                const int n = ::poll(fds, 2, kIdleMs);
                if (n == 0) return; // idle both ways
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
                    b.endWrite();
                } else if (!pass(b, chunk.get(), std::size_t(n), true)) {
                    return;
                }
            }
            if (readB) {
                const long n = b.read(chunk.get(), kChunk);
                if (n < 0) return;
                if (n == 0) {
                    bOpen = false;
                    a.endWrite();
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
            out_.send({ProxyTunnel{.id = id, .client = client.text, .host = t.host, .port = t.port, .at = now()}},
                      nullptr, client.owner);
            {
                Stream upstream(fd);
                Reader none(upstream);
                if (cs.write(established)) relay(cs, cr, upstream, none, id, false);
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
    OwnerFinder owners_;
    SslCtxPtr clientTls_;
    std::optional<Authority> ca_;
    std::uint16_t port_ = 0;
    int localListener_ = -1, lanListener_ = -1;
    std::atomic<std::uint64_t> nextId_{1};
    std::atomic<int> clients_{0};
    const int maxClients_ = clientLimit();

    std::mutex mutex_; // guards everything below
    ProxyRules rules_;
    std::set<std::string> allowed_, reported_;
    std::set<std::shared_ptr<Conn>> conns_;
    std::map<std::string, SslCtxPtr> serverTls_;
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
