// HTTP/1.x message heads, body framing, and passing a body on as it arrives.
#pragma once
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Capture/ProxyProtocol.hpp"
#include "ChunkedDecoder.hpp"
#include "Common.hpp"
#include "EventWriter.hpp"
#include "SocketStream.hpp"

namespace sweeply::proxy {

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
inline std::string headWithout(const Head& h, std::string_view name) {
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

inline bool parseVersion(std::string_view s, unsigned& v) {
    if (s == "HTTP/1.1") v = 11;
    else if (s == "HTTP/1.0") v = 10;
    else return false;
    return true;
}

inline bool tokenChar(char c) {
    return c > ' ' && c < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

inline bool parseHead(std::string_view text, bool request, Head& h) {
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
inline HeadRead readHead(Reader& r, Head& h, bool request, std::size_t limit, int firstWaitMs) {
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

inline bool parseLength(std::string_view s, std::uint64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    return true;
}

// Content-Length values must agree (a list of one repeated value is one value).
inline std::optional<std::optional<std::uint64_t>> contentLength(const Head& h) {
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
inline std::optional<bool> chunkedLast(const Head& h) {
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
inline std::optional<Framing> requestFraming(const Head& h) {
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

inline std::optional<Framing> responseFraming(const Head& h, bool head) {
    if (head || h.status / 100 == 1 || h.status == 204 || h.status == 304) return Framing{};
    if (const auto te = chunkedLast(h)) return Framing{*te ? Framing::Chunked : Framing::Close};
    const auto cl = contentLength(h);
    if (!cl) return std::nullopt;
    if (*cl) return Framing{Framing::Length, **cl};
    return Framing{Framing::Close};
}

enum class Pass { Done, InFailed, OutFailed, Bad };

// Passes one body from `in` to `out` as it arrives, never holding more than one read; `head` (when not
// empty) goes out with the first bytes.
inline Pass passBody(Reader& in, Stream& out, const Framing& f, Capture& cap, std::string& head) {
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

} // namespace sweeply::proxy
