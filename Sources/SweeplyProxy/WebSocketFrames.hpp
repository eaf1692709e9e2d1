// WebSocket frames followed as they pass, compressed messages inflated for their events.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
// passes, the inflated bytes are counted and kept up to the message's room; the rest goes through a
// fixed buffer, never held. The window lasts across messages, as the sender's may, so every message is
// inflated whole even when nothing of it is kept.
class Inflater {
  public:
    Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void feed(const std::uint8_t* p, std::size_t n, Bytes& to, std::size_t room, std::int64_t& length) {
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
            to.insert(to.end(), out, out + std::min(got, room - std::min(room, to.size())));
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
    void finish(Bytes& to, std::size_t room, std::int64_t& length) {
        static constexpr std::uint8_t tail[] = {0, 0, 0xff, 0xff};
        feed(tail, sizeof tail, to, room, length);
    }

  private:
    z_stream z_{};
    bool ok_ = false;
};

// The messages of one direction: frame heads are parsed, payloads unmasked into the capture up to the
// message's room (inflated first when the message was sent deflated); nothing else is held. A message
// keeps at most kMessageCaptureLimit bytes, and all messages of the connection together what
// `flowLeft` (shared by both directions, which one thread serves) allows; its length counts it all.
class FrameReader {
  public:
    FrameReader(bool deflate, std::size_t& flowLeft) : flowLeft_(flowLeft) {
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
            const std::size_t room = control_ ? kMessageCaptureLimit : room_;
            if (!control_ && compressed_) {
                Bytes plain(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + take);
                if (masked_)
                    for (std::size_t i = 0; i < take; ++i) plain[i] ^= mask_[(at_ + i) % 4];
                inflater_->feed(plain.data(), plain.size(), to, room, len);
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
        } else if (op_ != 0) {
            opcode_ = opName(op_);
            data_.clear();
            length_ = 0;
            room_ = std::min(kMessageCaptureLimit, flowLeft_);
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
            if (compressed_) inflater_->finish(data_, room_, length_);
            flowLeft_ -= std::min(flowLeft_, data_.size());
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
    std::size_t& flowLeft_;
    std::size_t room_ = 0; // what the current message may keep
    Bytes data_, controlData_;
    std::int64_t length_ = 0, controlLength_ = 0;
};

} // namespace sweeply::proxy
