// The event stream to the app: one JSON line per event, written by a thread of its own.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Base/JsonString.hpp"
#include "Capture/ProxyProtocol.hpp"
#include "Common.hpp"
#include "SocketOwner.hpp"

namespace sweeply::proxy {

// The body (or message data) an event carries, and its truncation mark where the event has one.
inline Bytes* payloadOf(ProxyEvent& e, bool*& truncated) {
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

inline void appendBase64(std::string& out, const Bytes& b) {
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

inline void appendHeaders(std::string& out, const std::vector<ProxyHeader>& headers) {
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

inline void appendAt(std::string& out, Date at) {
    char buf[40];
    const auto us = at.time_since_epoch().count();
    const auto whole = us / 1'000'000, frac = us % 1'000'000;
    std::snprintf(buf, sizeof buf, "%s%lld.%06lld", us < 0 && whole == 0 ? "-" : "", static_cast<long long>(whole),
                  static_cast<long long>(frac < 0 ? -frac : frac));
    out += buf;
}

// How request and response lines begin: the time, then the body (what was captured of it, or the
// event's own) and its length.
inline void appendHead(std::string& out, Date at, const Capture* body, const Bytes& own, std::int64_t length) {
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
inline std::string lineOf(const ProxyEvent& e, const Capture* body) {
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
        if (r->process) appendJsonString(out += ",\"process\":", *r->process);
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
        if (m->omitted > 0) {
            out += ",\"omitted\":";
            number(m->omitted);
        }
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
    // `owner`, the client's process for the event's pid, which may still be being looked up: it is waited
    // for here, on the connection's thread, before the client has its answer. A client that has it may
    // exit, and its descriptors with it, before a lookup left for later reaches them.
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
        if (std::optional<std::int32_t>* pid = pidOf(e); pid && owner) *pid = owner->wait(kOwnerWait);
        if (std::optional<std::string>* program = programOf(e); program && owner) *program = owner->program();
        std::string line = lineOf(e, body);
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            if (traffic && queued_ + line.size() > kQueueBudget) {
                ++dropped_;
                return;
            }
            queued_ += line.size();
            queue_.push_back(std::move(line));
        }
        ready_.notify_one();
    }

    // Bytes of event lines not yet written.
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return queued_;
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
            std::deque<std::string> batch;
            batch.swap(queue_);
            lock.unlock();
            std::size_t written = 0;
            for (auto& line : batch) {
                written += line.size();
                std::fwrite(line.data(), 1, line.size(), stdout);
                line = std::string(); // a large line's memory goes back at once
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

    static std::optional<std::int32_t>* pidOf(ProxyEvent& e) {
        if (auto* r = std::get_if<ProxyRequest>(&e.value)) return &r->pid;
        if (auto* t = std::get_if<ProxyTunnel>(&e.value)) return &t->pid;
        if (auto* x = std::get_if<ProxyEvent::Error>(&e.value)) return &x->pid;
        return nullptr;
    }

    static std::optional<std::string>* programOf(ProxyEvent& e) {
        if (auto* r = std::get_if<ProxyRequest>(&e.value)) return &r->process;
        if (auto* t = std::get_if<ProxyTunnel>(&e.value)) return &t->process;
        if (auto* x = std::get_if<ProxyEvent::Error>(&e.value)) return &x->process;
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    std::uint64_t dropped_ = 0;
    bool done_ = false;
    std::thread writer_; // last: starts once the rest exists
};

} // namespace sweeply::proxy
