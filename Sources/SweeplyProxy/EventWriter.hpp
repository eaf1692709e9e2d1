// The event stream to the app: one JSON line per event, written by a thread of its own.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
        if (m->compressedLength > 0) {
            out += ",\"compressed_len\":";
            number(m->compressedLength);
        }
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
// lengths stay, marked truncated), past the whole budget they are dropped and counted. WebSocket messages
// are never lost that way: a dropped message or tally is counted aside for its flow and direction and
// goes out as a tally once there is room, so the app's figures stay whole.
//
// No connection waits for bookkeeping beyond a moment (the quick look, else one pass over the user's
// processes, kOwnerSearchAtMost at most): an event that names the client's
// process while the lookup is still under way is held here, with the later events of its flow and of its
// connection behind it, and written once the lookup answers or kOwnerWait has passed. Other events go on
// meanwhile.
class Output {
  public:
    Output() : writer_([this] { run(); }) {}
    ~Output() { finish(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // `body`, when given, is the body of a request or response event (which then carries none itself);
    // an event that has to wait takes it over (it is moved from). `owner`, the client's process for the
    // event's pid, which may still be being looked up: waited for here at most kOwnerSearchAtMost.
    void send(ProxyEvent e, Capture* body = nullptr, std::shared_ptr<const Owner> owner = {}) {
        bool* truncated;
        Bytes* payload = payloadOf(e, truncated);
        const bool traffic = std::holds_alternative<ProxyRequest>(e.value) ||
                             std::holds_alternative<ProxyResponse>(e.value) ||
                             std::holds_alternative<ProxyWSMessage>(e.value) ||
                             std::holds_alternative<ProxyEvent::Error>(e.value) ||
                             std::holds_alternative<ProxyTunnel>(e.value);
        const auto flow = flowOf(e);
        auto* ws = std::get_if<ProxyWSMessage>(&e.value);
        const std::size_t bodySize = body ? body->kept : payload ? payload->size() : 0;
        bool hold = false;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            if (bodySize && queued_ + bodySize / 3 * 4 > kQueueBudget / 2) {
                body = nullptr;
                if (payload) {
                    payload->clear();
                    payload->shrink_to_fit();
                }
                if (truncated) *truncated = true;
            }
            // What was counted aside for this flow and direction goes out with its next tally.
            if (ws && ws->omitted > 0)
                if (auto it = aside_.find({ws->id, ws->outgoing}); it != aside_.end()) {
                    ws->omitted += it->second.count;
                    ws->length += it->second.length;
                    aside_.erase(it);
                }
            hold = (flow && heldFlows_.count(*flow)) || (owner && heldOwners_.count(owner.get()));
        }
        // A short-lived client exits, and its descriptors with it, as soon as it has its answer: a lookup
        // under way is waited for here (the quick look, else one pass over the user's processes, which reads
        // only those that ran since their last read). One that takes longer is waited for by the writer.
        if (owner && !hold && !owner->done()) owner->wait(kOwnerSearchAtMost);
        // Only this connection's thread adds its events, so what was held for it cannot change meanwhile
        // except by being written.
        if (owner && !hold) {
            if (owner->done()) name(e, *owner);
            else hold = true;
        }
        if (hold) {
            const std::size_t size = estimatedLine(e, body);
            Held h{.event = std::move(e),
                   .owner = std::move(owner),
                   .flow = flow,
                   .until = Clock::now() + kOwnerWait,
                   .size = size};
            if (body) h.body.emplace(std::move(*body));
            std::lock_guard lock(mutex_);
            if (done_) return;
            if (traffic && queued_ + h.size > kQueueBudget) {
                drop(h.event);
                return;
            }
            queued_ += h.size;
            if (h.flow) ++heldFlows_[*h.flow];
            if (h.owner) ++heldOwners_[h.owner.get()];
            held_.push_back(std::move(h));
        } else {
            std::string line = lineOf(e, body);
            std::lock_guard lock(mutex_);
            if (done_) return;
            if (traffic && queued_ + line.size() > kQueueBudget) {
                drop(e);
                return;
            }
            queued_ += line.size();
            queue_.push_back(std::move(line));
        }
        ready_.notify_one();
    }

    // Bytes of event lines not yet written, those held for their client's process among them.
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return queued_;
    }

    // Writes everything sent so far (held events with what their lookups know by now, and the tallies
    // counted aside), then `last`, then stops; later events are dropped.
    void finish(std::optional<ProxyEvent> last = std::nullopt) {
        {
            std::lock_guard lock(mutex_);
            if (!done_ && last) last_ = last->line();
            done_ = true;
        }
        ready_.notify_one();
        if (writer_.joinable()) writer_.join();
    }

  private:
    // How long a connection's thread waits for its client's process before the event is held instead.
    static constexpr auto kOwnerSearchAtMost = std::chrono::milliseconds(1000);
    // How often held events look at their lookups again (only while some are held).
    static constexpr auto kOwnerPoll = std::chrono::milliseconds(10);

    struct Held {
        ProxyEvent event;
        std::optional<Capture> body;
        std::shared_ptr<const Owner> owner; // its client's lookup, also what keeps its connection in order
        std::optional<std::uint64_t> flow;
        Clock::time_point until; // written without a process from then on
        std::size_t size = 0;    // bytes counted for it in queued_
    };
    struct Tally {
        std::int64_t count = 0, length = 0;
        Date at{};
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const bool closing = done_;
            if (!held_.empty()) release(lock, closing);
            if (closing) {
                // Nothing more is held or sent: what was counted aside goes last, before `last`.
                for (auto& [key, tally] : aside_) queue_.push_back(lineOf(tallyOf(key, tally), nullptr));
                aside_.clear();
                if (last_) queue_.push_back(std::move(*last_));
                last_.reset();
            }
            if (queue_.empty()) {
                if (closing) return;
                if (held_.empty()) ready_.wait(lock, [this] { return done_ || !queue_.empty() || !held_.empty(); });
                else ready_.wait_for(lock, kOwnerPoll);
                continue;
            }
            if (!closing && queued_ < kChunk) {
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
            if (queued_ < kQueueBudget / 2) {
                if (dropped_) {
                    std::fprintf(stderr, "%llu events were dropped while the app was not reading\n",
                                 static_cast<unsigned long long>(dropped_));
                    dropped_ = 0;
                }
                releaseAside();
            }
        }
    }

    // Moves the held events that may go now into the queue, in order: those whose lookup has answered or
    // run out of time (all of them when `all`), unless an earlier one of their flow or connection still
    // waits. Lines are made without the lock; only this thread takes events out of held_, and the counts
    // keep later events of the same flow or connection held until these lines are queued.
    void release(std::unique_lock<std::mutex>& lock, bool all) {
        const auto now = Clock::now();
        std::deque<Held> waiting;
        std::vector<Held> ready;
        std::set<std::uint64_t> blockedFlows;
        std::set<const Owner*> blockedOwners;
        for (auto& h : held_) {
            const bool blocked = (h.flow && blockedFlows.count(*h.flow)) ||
                                 (h.owner && blockedOwners.count(h.owner.get()));
            if (blocked || (!all && h.owner && now < h.until && !h.owner->done())) {
                if (h.flow) blockedFlows.insert(*h.flow);
                if (h.owner) blockedOwners.insert(h.owner.get());
                waiting.push_back(std::move(h));
            } else {
                ready.push_back(std::move(h));
            }
        }
        held_.swap(waiting);
        if (ready.empty()) return;
        lock.unlock();
        std::vector<std::string> lines;
        lines.reserve(ready.size());
        for (auto& h : ready) {
            if (h.owner) name(h.event, *h.owner);
            lines.push_back(lineOf(h.event, h.body ? &*h.body : nullptr));
            h.body.reset();
        }
        lock.lock();
        for (std::size_t i = 0; i < ready.size(); ++i) {
            const auto& h = ready[i];
            queued_ += lines[i].size();
            queued_ -= h.size;
            queue_.push_back(std::move(lines[i]));
            if (h.flow && --heldFlows_[*h.flow] == 0) heldFlows_.erase(*h.flow);
            if (h.owner && --heldOwners_[h.owner.get()] == 0) heldOwners_.erase(h.owner.get());
        }
    }

    // Tallies counted aside, now that there is room again; behind what is held of their flow.
    void releaseAside() {
        for (auto it = aside_.begin(); it != aside_.end() && queued_ < kQueueBudget / 2;) {
            ProxyEvent e = tallyOf(it->first, it->second);
            if (heldFlows_.count(it->first.first)) {
                Held h{.event = std::move(e), .flow = it->first.first};
                h.size = estimatedLine(h.event, nullptr);
                queued_ += h.size;
                ++heldFlows_[it->first.first];
                held_.push_back(std::move(h));
            } else {
                std::string line = lineOf(e, nullptr);
                queued_ += line.size();
                queue_.push_back(std::move(line));
            }
            it = aside_.erase(it);
        }
    }

    // An event past the whole budget. A WebSocket message or tally is counted aside instead.
    void drop(const ProxyEvent& e) {
        if (const auto* m = std::get_if<ProxyWSMessage>(&e.value)) {
            Tally& t = aside_[{m->id, m->outgoing}];
            t.count += m->omitted > 0 ? m->omitted : 1;
            t.length += m->length;
            t.at = m->at;
            return;
        }
        ++dropped_;
    }

    static ProxyEvent tallyOf(const std::pair<std::uint64_t, bool>& key, const Tally& t) {
        return {ProxyWSMessage{.id = key.first,
                               .outgoing = key.second,
                               .opcode = "omitted",
                               .length = t.length,
                               .at = t.at,
                               .omitted = t.count}};
    }

    // The client's process, as far as its lookup knows it now.
    static void name(ProxyEvent& e, const Owner& owner) {
        if (std::optional<std::int32_t>* pid = pidOf(e)) *pid = owner.wait(std::chrono::milliseconds(0));
        if (std::optional<std::string>* program = programOf(e)) *program = owner.program();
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

    static std::optional<std::uint64_t> flowOf(const ProxyEvent& e) {
        if (const auto* r = std::get_if<ProxyRequest>(&e.value)) return r->id;
        if (const auto* r = std::get_if<ProxyResponse>(&e.value)) return r->id;
        if (const auto* m = std::get_if<ProxyWSMessage>(&e.value)) return m->id;
        if (const auto* t = std::get_if<ProxyTunnel>(&e.value)) return t->id;
        if (const auto* x = std::get_if<ProxyEvent::Error>(&e.value)) return x->id;
        return std::nullopt;
    }

    // About the length of a held event's line, for the budget until the line is made.
    static std::size_t estimatedLine(const ProxyEvent& e, const Capture* body) {
        std::size_t n = 256;
        const auto headers = [&](const std::vector<ProxyHeader>& hs) {
            for (const auto& h : hs) n += h.name.size() + h.value.size() + 8;
        };
        if (const auto* r = std::get_if<ProxyRequest>(&e.value)) {
            n += r->client.size() + r->method.size() + r->url.size() + (body ? body->kept : r->body.size()) / 3 * 4;
            headers(r->headers);
        } else if (const auto* r = std::get_if<ProxyResponse>(&e.value)) {
            n += (body ? body->kept : r->body.size()) / 3 * 4;
            headers(r->headers);
        } else if (const auto* m = std::get_if<ProxyWSMessage>(&e.value)) {
            n += m->data.size() / 3 * 4;
        } else if (const auto* t = std::get_if<ProxyTunnel>(&e.value)) {
            n += t->client.size() + t->host.size();
        } else if (const auto* x = std::get_if<ProxyEvent::Error>(&e.value)) {
            n += x->message.size() + x->client.size() + x->host.value_or("").size();
        }
        return n;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    std::deque<Held> held_; // in the order sent
    std::map<std::uint64_t, std::size_t> heldFlows_;      // held (or being written) events per flow
    std::map<const Owner*, std::size_t> heldOwners_;      // … and per connection's lookup
    std::map<std::pair<std::uint64_t, bool>, Tally> aside_; // by flow and direction (outgoing)
    std::size_t queued_ = 0;
    std::uint64_t dropped_ = 0;
    bool done_ = false;
    std::optional<std::string> last_;
    std::thread writer_; // last: starts once the rest exists
};

} // namespace sweeply::proxy
