// WebSocket frames followed as they pass, compressed messages inflated for their events.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Capture/ProxyProtocol.hpp"
#include "Common.hpp"
#include "Http1.hpp"

namespace sweeply::proxy {

// Whether an upgrade's answer agreed on permessage-deflate ("permessage-deflate; param, other").
inline bool agreesDeflate(const Head& res) {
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
// passes and comes out through a fixed buffer, up to a cap; what fits in the message's room is kept, the
// rest only counted. The window lasts across messages, as the sender's may, so a stream cut at its cap
// cannot be taken up again.
class Inflater {
  public:
    Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    struct Fed {
        std::size_t produced = 0; // inflated bytes given out
        std::size_t unread = 0;   // input not taken in when the cap stopped it
        bool cut = false;         // the cap was reached while there was more to give out
        bool broken = false;      // the message is not deflate: nothing more of it can be inflated
    };

    Fed feed(const std::uint8_t* p, std::size_t n, Bytes& to, std::size_t room, std::size_t cap) {
        Fed r;
        if (!ok_) return r;
        z_.next_in = const_cast<std::uint8_t*>(p);
        z_.avail_in = unsigned(n);
        std::uint8_t out[16384];
        bool full = false; // the last call filled its output, so more may be waiting inside
        for (;;) {
            const std::size_t want = std::min(sizeof out, cap - r.produced);
            if (want == 0) {
                r.cut = z_.avail_in > 0 || full;
                break;
            }
            z_.next_out = out;
            z_.avail_out = unsigned(want);
            const int rc = inflate(&z_, Z_SYNC_FLUSH);
            const std::size_t got = want - z_.avail_out;
            full = z_.avail_out == 0;
            r.produced += got;
            messageOut_ += got;
            to.insert(to.end(), out, out + std::min(got, room - std::min(room, to.size())));
            if (rc == Z_STREAM_END) inflateReset(&z_); // a sender that ended its stream starts a new one
            else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                r.broken = true;
                restoreWindow();
                break;
            } else if (rc == Z_BUF_ERROR && got == 0) {
                break;
            }
            if (!z_.avail_in && !full) break;
        }
        r.unread = r.cut ? z_.avail_in : 0;
        return r;
    }
    // A message's end: the flush marker its sender left off.
    Fed finish(Bytes& to, std::size_t room, std::size_t cap) {
        static constexpr std::uint8_t tail[] = {0, 0, 0xff, 0xff};
        Fed r = feed(tail, sizeof tail, to, room, cap);
        r.unread = 0; // the marker never came over the wire
        messageOut_ = 0;
        return r;
    }
    // The end of a message that broke: its data never reached the window, so the next one starts clean.
    void skip() { messageOut_ = 0; }

  private:
    // A message that is not deflate (random bytes, or plain data sent with the compressed bit by a
    // sender's slip) never entered its sender's window: the window goes back to what it was before that
    // message, so the messages after it inflate as they were sent. Only what a message put out past the
    // window's reach is lost, and with it the oldest part of the window.
    void restoreWindow() {
        std::uint8_t window[1u << MAX_WBITS];
        uInt have = sizeof window;
        if (inflateGetDictionary(&z_, window, &have) != Z_OK) have = 0;
        const uInt keep = have - uInt(std::min<std::size_t>(have, messageOut_));
        inflateReset(&z_);
        if (keep) inflateSetDictionary(&z_, window, keep);
        messageOut_ = 0;
    }

    z_stream z_{};
    bool ok_ = false;
    std::size_t messageOut_ = 0; // given out for the message under way, which is in the window too
};

// What a connection's messages may still put in events: bytes of data and a number of events. Shared by
// both directions, which one thread serves; control frames spend it like any message. Inflating spends
// the bytes as it gives them out, kept or not, so a connection's inflate work ends with its budget.
struct MessageBudget {
    std::size_t bytes = kFlowMessageLimit;
    std::size_t events = kFlowMessageEvents;
    bool spent() const { return !bytes || !events; }
};

// Lengths come from outside: sums stop at the largest value.
inline std::int64_t addLength(std::int64_t a, std::int64_t b) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    return b > most - a ? most : a + b;
}

// Messages that got no event of their own: how many, their lengths together, and how much of that is
// counted as it came over the wire, compressed, because nothing was inflated any more.
struct Omitted {
    std::int64_t count = 0;
    std::int64_t length = 0;
    std::int64_t compressed = 0;
};

// The messages of one direction: frame heads are parsed, payloads unmasked into the capture up to the
// message's room (inflated first when the message was sent deflated); nothing else is held. A message
// keeps at most kMessageCaptureLimit bytes, and all messages of the connection together what the budget
// allows; its length counts it all. Once the budget's events are spent, messages are only counted.
// Inflating stops where the budget does, and with it the window: the rest of a deflated message, and
// every later one, is counted by its length on the wire and marked so.
class FrameReader {
  public:
    FrameReader(bool deflate, MessageBudget& budget) : deflate_(deflate), budget_(budget) {
        if (deflate) inflater_ = std::make_unique<Inflater>();
    }

    // The messages counted and not passed on since the last call.
    Omitted takeOmitted() { return std::exchange(omitted_, {}); }
    bool owesOmitted() const { return omitted_.count > 0; }
    // Bytes given out by inflating so far.
    std::uint64_t inflated() const { return inflated_; }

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
            const std::size_t room = control_ ? controlRoom_ : room_;
            if (!control_ && compressed_) {
                messageWire_ += take;
                if (broken_) {
                    // counted whole at its end
                } else if (inflater_) {
                    Bytes plain(reinterpret_cast<const std::uint8_t*>(p),
                                reinterpret_cast<const std::uint8_t*>(p) + take);
                    if (masked_)
                        for (std::size_t i = 0; i < take; ++i) plain[i] ^= mask_[(at_ + i) % 4];
                    countInflated(inflater_->feed(plain.data(), plain.size(), to, room, inflateCap()));
                } else {
                    onWire(take);
                }
            } else {
                const std::size_t keep = std::min(take, room - std::min(room, to.size()));
                for (std::size_t i = 0; i < keep; ++i) {
                    auto b = static_cast<std::uint8_t>(p[i]);
                    if (masked_) b ^= mask_[(at_ + i) % 4];
                    to.push_back(b);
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
            controlRoom_ = roomNow();
        } else if (op_ != 0) {
            opcode_ = opName(op_);
            data_.clear();
            length_ = 0;
            wireLength_ = 0;
            messageWire_ = 0;
            broken_ = false;
            room_ = roomNow();
            // The first frame's first reserved bit marks a deflated message, when the extension was agreed.
            compressed_ = deflate_ && (b0 & 0x40);
            // Past the budget nothing is kept again: the window is not needed any more.
            if (budget_.spent()) inflater_.reset();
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
            deliver(opName(op_), controlData_, controlLength_, false, 0, onMessage);
        } else if (fin_) {
            if (compressed_ && inflater_) {
                if (broken_) inflater_->skip();
                else countInflated(inflater_->finish(data_, room_, inflateCap()));
            }
            if (broken_) {
                // What came out of bytes that are not deflate is not the message: it is counted as it
                // came over the wire, as a message past the budget is.
                data_.clear();
                length_ = wireLength_ = std::int64_t(std::min<std::uint64_t>(
                    messageWire_, std::uint64_t(std::numeric_limits<std::int64_t>::max())));
            }
            deliver(opcode_, data_, length_, compressed_, wireLength_, onMessage);
            data_.clear();
            length_ = 0;
            wireLength_ = 0;
            messageWire_ = 0;
            broken_ = false;
            compressed_ = false;
        }
    }
    // What a message starting now may keep: nothing once no event is left to carry it.
    std::size_t roomNow() const { return budget_.events ? std::min(kMessageCaptureLimit, budget_.bytes) : 0; }
    // What inflating may still give out: the connection's bytes left, none once no event is left.
    std::size_t inflateCap() const { return budget_.events ? budget_.bytes : 0; }
    void countInflated(const Inflater::Fed& r) {
        budget_.bytes -= std::min(budget_.bytes, r.produced);
        inflated_ += r.produced;
        length_ += std::int64_t(r.produced);
        if (r.broken) broken_ = true;
        if (r.cut) {
            inflater_.reset();
            onWire(r.unread);
        }
    }
    // Part of a deflated message counted as it came, not inflated.
    void onWire(std::size_t n) {
        length_ += std::int64_t(n);
        wireLength_ += std::int64_t(n);
    }
    template <class F>
    void deliver(const std::string& op, const Bytes& data, std::int64_t length, bool compressed,
                 std::int64_t wireLength, F& onMessage) {
        if (!budget_.events) {
            ++omitted_.count;
            omitted_.length = addLength(omitted_.length, length);
            omitted_.compressed = addLength(omitted_.compressed, wireLength);
            return;
        }
        --budget_.events;
        // A deflated message's data spent the bytes as it was inflated.
        if (!compressed) budget_.bytes -= std::min(budget_.bytes, data.size());
        onMessage(op, data, length, compressed, wireLength);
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
    bool deflate_;                       // permessage-deflate was agreed
    std::unique_ptr<Inflater> inflater_; // while the budget lasts, when it was
    bool compressed_ = false;
    bool broken_ = false;           // the message under way did not inflate
    std::uint64_t messageWire_ = 0; // its payload on the wire so far
    bool inPayload_ = false, masked_ = false, fin_ = false, control_ = false;
    std::uint8_t mask_[4] = {};
    int op_ = 0;
    std::uint64_t left_ = 0, at_ = 0;
    std::string opcode_;
    MessageBudget& budget_;
    std::size_t room_ = 0, controlRoom_ = 0; // what the current message, and control frame, may keep
    Omitted omitted_;
    Bytes data_, controlData_;
    std::int64_t length_ = 0, controlLength_ = 0;
    std::int64_t wireLength_ = 0; // of length_, what was counted on the wire
    std::uint64_t inflated_ = 0;
};

// Set (to anything) to have each WebSocket connection's inflated bytes written to standard error at its
// end, for tests that check the work is bounded.
inline const bool kTellInflated = std::getenv("SWEEPLY_PROXY_WS_TELL_INFLATED") != nullptr;

// A WebSocket connection's messages as events, both directions. Those past the event budget are counted,
// and the count goes out as a tally (a `ws` event with `omitted`) at most once a second while they come
// and when the connection ends, so that the app's figures stay whole.
class MessageEvents {
  public:
    using Send = std::function<void(ProxyWSMessage)>;
    static constexpr auto kTallyEvery = std::chrono::seconds(1);

    MessageEvents(std::uint64_t id, bool deflate, Send send)
        : id_(id), send_(std::move(send)), fromClient_(deflate, budget_), fromServer_(deflate, budget_) {}
    ~MessageEvents() {
        if (kTellInflated)
            std::fprintf(stderr, "ws %llu: %llu bytes inflated\n", static_cast<unsigned long long>(id_),
                         static_cast<unsigned long long>(fromClient_.inflated() + fromServer_.inflated()));
        try {
            tally();
        } catch (...) { // nothing to tell it to
        }
    }
    MessageEvents(const MessageEvents&) = delete;
    MessageEvents& operator=(const MessageEvents&) = delete;

    void feed(bool outgoing, const char* p, std::size_t n) {
        (outgoing ? fromClient_ : fromServer_)
            .feed(p, n,
                  [&](const std::string& op, const Bytes& bytes, std::int64_t length, bool compressed,
                      std::int64_t wireLength) {
                      send_(ProxyWSMessage{.id = id_,
                                           .outgoing = outgoing,
                                           .opcode = op,
                                           .data = bytes,
                                           .length = length,
                                           .at = now(),
                                           .compressed = compressed,
                                           .compressedLength = wireLength});
                  });
        if (owes() && Clock::now() - told_ >= kTallyEvery) tally();
    }

    // Whether counted messages wait for their tally.
    bool owes() const { return fromClient_.owesOmitted() || fromServer_.owesOmitted(); }

    // Sends what was counted since the last tally, one event per direction that has any.
    void tally() {
        told_ = Clock::now();
        for (const bool outgoing : {true, false}) {
            const Omitted o = (outgoing ? fromClient_ : fromServer_).takeOmitted();
            if (o.count)
                send_(ProxyWSMessage{.id = id_,
                                     .outgoing = outgoing,
                                     .opcode = "omitted", // what an app that knows no tally shows
                                     .length = o.length,
                                     .at = now(),
                                     .omitted = o.count,
                                     .compressedLength = o.compressed});
        }
    }

  private:
    std::uint64_t id_;
    Send send_;
    MessageBudget budget_; // before the readers, which hold it
    FrameReader fromClient_, fromServer_;
    Clock::time_point told_ = Clock::now();
};

} // namespace sweeply::proxy
