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

// One side's deflated messages (permessage-deflate) inflated for their events: a message's data goes in
// as it passes and comes out, up to a cap; what fits in the message's room is kept, the rest only counted.
// The window lasts across messages, as the sender's may, so a stream cut at its cap cannot be taken up
// again. A sender that agreed to start each message afresh never refers back past it, so the window kept
// serves it too.
//
// A message that does not inflate (random bytes, plain data sent with the compressed bit, another
// stream's data) never entered its sender's window, so the window goes back exactly to what it was
// before that message: the last window of good output is kept aside for that, in a ring whose other half
// takes the message under way; a message that gives out more than a window has its end taken from the
// inflater's own window when it ends.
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
        bool lost = false;        // and the window may not be the sender's any more: inflate no more
    };

    // A message begins.
    void begin() {
        if (!ring_) ring_ = std::make_unique_for_overwrite<std::uint8_t[]>(2 * window_);
        messageOut_ = 0;
        ended_ = pastEnd_ = false;
    }

    Fed feed(const std::uint8_t* p, std::size_t n, Bytes& to, std::size_t room, std::size_t cap) {
        return run(p, n, to, room, cap, Z_SYNC_FLUSH);
    }
    // A message's end: the flush marker its sender left off. The message is whole only when it ends where
    // a block does, or where its deflate stream did.
    Fed finish(Bytes& to, std::size_t room, std::size_t cap) {
        static constexpr std::uint8_t tail[] = {0, 0, 0xff, 0xff};
        Fed r;
        // A stream that ended with the message's last byte takes no marker: nothing follows its end.
        const bool endedLast = ended_ && !pastEnd_;
        if (ok_ && !endedLast) r = run(tail, sizeof tail, to, room, cap, Z_BLOCK);
        r.unread = 0; // the marker never came over the wire
        if (ok_ && !r.broken && !r.cut) {
            if (endedLast || boundary_)
                keep();
            else
                fail(r);
        }
        messageOut_ = 0;
        return r;
    }

  private:
    Fed run(const std::uint8_t* p, std::size_t n, Bytes& to, std::size_t room, std::size_t cap, int flush) {
        Fed r;
        if (!ok_) return r;
        z_.next_in = const_cast<std::uint8_t*>(p);
        z_.avail_in = unsigned(n);
        std::uint8_t out[16384];
        bool full = false; // the last call filled its output, so more may be waiting inside
        for (;;) {
            std::size_t want = cap - r.produced;
            if (want == 0) {
                r.cut = z_.avail_in > 0 || full;
                break;
            }
            want = std::min(want, sizeof out);
            if (ended_ && z_.avail_in) pastEnd_ = true;
            z_.next_out = out;
            z_.avail_out = unsigned(want);
            const int rc = inflate(&z_, flush);
            const std::size_t got = want - z_.avail_out;
            full = z_.avail_out == 0;
            r.produced += got;
            to.insert(to.end(), out, out + std::min(got, room - std::min(room, to.size())));
            record(out, got);
            messageOut_ += got;
            if (pastEnd_ && got) {
                // Past the end of its deflate stream a message may carry padding, never data.
                fail(r);
                break;
            }
            if (rc == Z_STREAM_END) {
                // The sender ended its stream within the message: its window lasts all the same.
                restart(true);
                ended_ = true;
                pastEnd_ = false;
                boundary_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                fail(r);
                break;
            } else {
                boundary_ = (z_.data_type & 128) != 0;
                if (rc == Z_BUF_ERROR && got == 0) break;
            }
            if (!z_.avail_in && !full) break;
        }
        r.unread = r.cut ? z_.avail_in : 0;
        return r;
    }

    // The message's output goes beside the good window while it fits there; past that, its end is taken
    // from the inflater's window. (Not inflated into the ring directly: the inflater copies its output
    // into its own window in step with the ring, 4 KiB apart or not for the whole connection.)
    void record(const std::uint8_t* p, std::size_t n) {
        std::size_t room = window_ - std::min(window_, messageOut_);
        for (std::size_t done = 0; done < n && room;) {
            const std::size_t at = (goodEnd_ + messageOut_ + done) % (2 * window_);
            const std::size_t part = std::min({n - done, room, 2 * window_ - at});
            std::copy(p + done, p + done + part, ring_.get() + at);
            done += part;
            room -= part;
        }
    }

    // The message is not deflate: the window goes back to before it. A reference past the window, once a
    // message was taken back out of it, says its sender kept that one: the window is not the sender's.
    void fail(Fed& r) {
        r.broken = true;
        const bool farBack = z_.msg && std::string_view(z_.msg) == "invalid distance too far back";
        if (farBack && restored_) r.lost = true;
        restart(false);
        restored_ = true;
        messageOut_ = 0;
        ended_ = pastEnd_ = false;
    }
    // A good message's output joins the window.
    void keep() {
        if (messageOut_ <= window_) {
            goodEnd_ = (goodEnd_ + messageOut_) % (2 * window_);
            goodLength_ = std::min(window_, goodLength_ + messageOut_);
            return;
        }
        std::uint8_t window[1u << MAX_WBITS];
        uInt have = sizeof window;
        if (inflateGetDictionary(&z_, window, &have) != Z_OK) have = 0;
        const std::size_t n = std::min<std::size_t>(window_, have);
        std::copy(window + (have - n), window + have, ring_.get());
        goodEnd_ = n % (2 * window_);
        goodLength_ = n;
    }
    // A fresh stream on the window: the good one, or with the message's output so far.
    void restart(bool withMessage) {
        if (!withMessage || messageOut_ <= window_) {
            const std::size_t ring = 2 * window_;
            const std::size_t end = (goodEnd_ + (withMessage ? messageOut_ : 0)) % ring;
            const std::size_t length = std::min(window_, goodLength_ + (withMessage ? messageOut_ : 0));
            const std::size_t start = (end + ring - length) % ring, first = std::min(length, ring - start);
            inflateReset(&z_);
            boundary_ = true;
            if (first) inflateSetDictionary(&z_, ring_.get() + start, uInt(first));
            if (length > first) inflateSetDictionary(&z_, ring_.get(), uInt(length - first));
            return;
        }
        std::uint8_t window[1u << MAX_WBITS];
        uInt have = sizeof window;
        if (inflateGetDictionary(&z_, window, &have) != Z_OK) have = 0;
        const uInt n = uInt(std::min<std::size_t>(window_, have));
        inflateReset(&z_);
        boundary_ = true;
        if (n) inflateSetDictionary(&z_, window + (have - n), n);
    }

    z_stream z_{};
    bool ok_ = false;
    static constexpr std::size_t window_ = std::size_t(1) << MAX_WBITS; // how far back a message refers
    // The last window of good output ends at goodEnd_; the message under way follows it.
    std::unique_ptr<std::uint8_t[]> ring_; // from the first message on
    std::size_t goodEnd_ = 0, goodLength_ = 0;
    std::size_t messageOut_ = 0;           // given out for the message under way
    bool ended_ = false, pastEnd_ = false; // its deflate stream ended, and input came after that
    bool boundary_ = true;                 // the inflater stands where a block begins
    bool restored_ = false;                // a message was taken back out of the window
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
                } else if (inflater_ && !masked_) {
                    countInflated(
                        inflater_->feed(reinterpret_cast<const std::uint8_t*>(p), take, to, room, inflateCap()));
                } else if (inflater_) {
                    // Unmasked a piece at a time; a cut or a break ends the inflating on the way.
                    std::uint8_t plain[4096];
                    for (std::size_t done = 0, n = 0; done < take && !broken_; done += n) {
                        n = std::min(take - done, sizeof plain);
                        if (!inflater_) {
                            onWire(n);
                            continue;
                        }
                        for (std::size_t i = 0; i < n; ++i)
                            plain[i] = static_cast<std::uint8_t>(p[done + i]) ^ mask_[(at_ + done + i) % 4];
                        countInflated(inflater_->feed(plain, n, to, room, inflateCap()));
                    }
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
            if (compressed_ && inflater_) inflater_->begin();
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
            if (compressed_ && inflater_ && !broken_)
                countInflated(inflater_->finish(data_, room_, inflateCap()));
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
        // A window that may differ from the sender's would tell later messages with data never sent:
        // they are counted as they come, as past the budget.
        if (r.lost) inflater_.reset();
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
