// What every part of the engine shares: its limits, and small text and socket helpers.
#pragma once
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Capture/ProxyProtocol.hpp"

namespace sweeply::proxy {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCaptureLimit = 10 * 1024 * 1024; // bytes of a body put in an event
// Bytes of one WebSocket message put in its event: a connection lives on and sends many, and a
// compressed one may inflate a thousandfold.
constexpr std::size_t kMessageCaptureLimit = 1024 * 1024;
constexpr std::size_t kHeaderLimit = 64 * 1024;         // a client's request head
constexpr std::size_t kUpstreamHeaderLimit = 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024; // one read
constexpr int kFirstPort = 9091, kLastPort = 9111;
constexpr int kContinueWaitMs = 1000; // how long a client waits for "100 Continue" before sending anyway

// A positive whole number from the environment (tests shrink the limits), or `dflt`.
inline long envNumber(const char* name, long dflt) {
    if (const char* v = std::getenv(name)) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end != v && *end == 0 && n > 0 && n < INT_MAX / 16) return n;
    }
    return dflt;
}
// The idle limit: 60 s, or SWEEPLY_PROXY_IDLE_MS milliseconds.
inline const int kIdleMs = int(envNumber("SWEEPLY_PROXY_IDLE_MS", 60'000));
// A request head, from its first byte, has this long to arrive whole, however it trickles in: 10 s, or
// SWEEPLY_PROXY_HEAD_MS milliseconds.
inline const int kHeadMs = int(envNumber("SWEEPLY_PROXY_HEAD_MS", 10'000));
// Bytes of all of a WebSocket connection's messages put in events: 64 MiB, or SWEEPLY_PROXY_WS_FLOW_BYTES;
// later messages carry their lengths only.
inline const std::size_t kFlowMessageLimit = std::size_t(envNumber("SWEEPLY_PROXY_WS_FLOW_BYTES", 64 << 20));
// Events of a WebSocket connection's messages, control frames among them: 5,000, or
// SWEEPLY_PROXY_WS_FLOW_EVENTS. A reader wants the first thousands, and empty frames cost two bytes on the
// wire against a hundred of event line; later messages are counted in a tally instead.
inline const std::size_t kFlowMessageEvents = std::size_t(envNumber("SWEEPLY_PROXY_WS_FLOW_EVENTS", 5000));
// An origin may think about a complete request longer than a transfer may stall (long polls).
inline const int kAnswerWaitMs = kIdleMs * 5;

// Bytes of event lines that may wait for the app: 64 MiB, or SWEEPLY_PROXY_QUEUE_BYTES (tests shrink it).
inline std::size_t queueBudget() {
    if (const char* v = std::getenv("SWEEPLY_PROXY_QUEUE_BYTES")) {
        char* end = nullptr;
        const long long n = std::strtoll(v, &end, 10);
        if (end != v && *end == 0 && n > 0) return std::size_t(n);
    }
    return 64 * 1024 * 1024;
}
inline const std::size_t kQueueBudget = queueBudget();

inline Date now() {
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

inline std::string versionText(unsigned v) {
    return "HTTP/" + std::to_string(v / 10) + "." + std::to_string(v % 10);
}

// Nagle's delay would hold back the small writes a streamed message is made of; the idle limit bounds
// every blocking read and write.
inline void tune(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{kIdleMs / 1000, (kIdleMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

} // namespace sweeply::proxy
