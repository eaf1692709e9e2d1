#pragma once
// The line protocol with the capture engine: commands written to its standard input, events read from
// its standard output, one JSON object per line, and the records captured traffic travels in.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Records/ProxyRules.hpp"

namespace sweeply {

// Captured bytes (bodies, WebSocket data): not necessarily text.
using Bytes = std::vector<std::uint8_t>;

inline std::string_view bytesView(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes toBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Standard padded Base64 (RFC 4648), no line breaks.
std::string base64(const Bytes&);

// "2025-03-01T12:34:56.789Z": UTC with milliseconds.
std::string isoMillis(Date);

struct ProxyHeader {
    std::string name;
    std::string value;

    bool operator==(const ProxyHeader&) const = default;
    std::size_t hash() const { return hashFields(name, value); }
};

struct ProxyRequest {
    std::uint64_t id = 0;
    std::optional<std::int32_t> pid;
    std::optional<std::string> process; // the client's program, named by the engine while it ran
    std::string client;
    std::string method;
    std::string url;
    std::string version;
    std::vector<ProxyHeader> headers;
    Bytes body;
    std::int64_t bodyLength = 0; // as the engine reports it; `body` may hold only the first part
    bool truncated = false;
    Date at{};

    bool operator==(const ProxyRequest&) const = default;
    std::size_t hash() const {
        return hashFields(id, pid, process, client, method, url, version, headers, body, bodyLength, truncated, at);
    }
};

struct ProxyResponse {
    std::uint64_t id = 0;
    std::int64_t status = 0;
    std::string version;
    std::vector<ProxyHeader> headers;
    Bytes body;
    std::int64_t bodyLength = 0;
    bool truncated = false;
    Date at{};

    bool operator==(const ProxyResponse&) const = default;
    std::size_t hash() const {
        return hashFields(id, status, version, headers, body, bodyLength, truncated, at);
    }
};

// A CONNECT tunnel passed through without decrypting it.
struct ProxyTunnel {
    std::uint64_t id = 0;
    std::optional<std::int32_t> pid;
    std::optional<std::string> process;
    std::string client;
    std::string host;
    std::int64_t port = 443;
    Date at{};

    bool operator==(const ProxyTunnel&) const = default;
    std::size_t hash() const { return hashFields(id, pid, process, client, host, port, at); }
};

struct ProxyWSMessage {
    std::uint64_t id = 0;
    bool outgoing = false;
    std::string opcode; // "text" marks a text message
    Bytes data;
    std::int64_t length = 0; // as the engine reports it, apart from the size of `data`
    Date at{};
    bool compressed = false; // sent deflated; `data` and `length` are of the inflated message
    // Above 0, the event is a tally: it stands for this many messages that got no event of their own (a
    // connection's event budget was spent), `length` their lengths together; it carries no data.
    std::int64_t omitted = 0;
    // Of `length`, what the engine counted as it came over the wire, deflated, without inflating it (past
    // the connection's budget); at most `length`.
    std::int64_t compressedLength = 0;

    bool operator==(const ProxyWSMessage&) const = default;
    std::size_t hash() const {
        return hashFields(id, outgoing, opcode, data, length, at, compressed, omitted, compressedLength);
    }
};

// One line of the engine's output.
struct ProxyEvent {
    struct Ca {
        std::string certPEM;
        std::string keyPEM; // never written into any text form
        bool operator==(const Ca&) const = default;
    };
    struct Ready {
        std::int64_t port = 0;
        std::optional<std::string> lan;
        bool operator==(const Ready&) const = default;
    };
    struct Error {
        std::uint64_t id = 0;
        std::string message;
        // Set only for a connection that failed before its first request (a CONNECT that could not
        // reach its target): where it was going and who asked.
        std::optional<std::string> host;
        std::optional<std::int64_t> port;
        std::optional<std::int32_t> pid;
        std::string client;
        std::optional<std::string> process;
        bool operator==(const Error&) const = default;
    };
    struct Device {
        std::string ip;
        bool operator==(const Device&) const = default;
    };
    struct Stopped {
        std::string reason;
        bool operator==(const Stopped&) const = default;
    };
    using Value = std::variant<Ca, Ready, ProxyRequest, ProxyResponse, Error, ProxyTunnel, ProxyWSMessage,
                               Device, Stopped>;
    Value value;

    // The event of one output line (without its line feed); absent when the line is not a valid event.
    // Never throws, whatever the line holds.
    static std::optional<ProxyEvent> fromLine(std::string_view line);
    // The engine's side: the event as one output line, keys in snake_case, ending in one line feed.
    std::string line() const;

    std::string description() const;
    bool operator==(const ProxyEvent&) const = default;
    std::size_t hash() const;
};

// One command for the engine's standard input.
struct EngineCommand {
    struct Start {
        std::int64_t port = 0;
        std::optional<std::string> caCertPEM;
        std::optional<std::string> caKeyPEM; // never written into any text form
        ProxyRules rules;
        std::optional<std::string> lan;
        bool operator==(const Start&) const = default;
    };
    struct Rules {
        ProxyRules rules;
        bool operator==(const Rules&) const = default;
    };
    struct Lan {
        std::optional<std::string> addr;
        bool operator==(const Lan&) const = default;
    };
    struct Devices {
        std::vector<std::string> allowed;
        bool operator==(const Devices&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    using Value = std::variant<Start, Rules, Lan, Devices, Stop>;
    Value value;

    // Compact JSON, keys sorted, absent optionals as null, "/" as "\/", ending in one line feed.
    std::string line() const;
    // The engine's side: the command of one input line (without its line feed); absent when the line is
    // not a valid command. Never throws.
    static std::optional<EngineCommand> fromLine(std::string_view line);

    std::string description() const;
    bool operator==(const EngineCommand&) const = default;
};

// Printing any of these (logs, test failures) shows the description, so the private key never appears.
std::ostream& operator<<(std::ostream&, const ProxyEvent&);
std::ostream& operator<<(std::ostream&, const ProxyEvent::Ca&);
std::ostream& operator<<(std::ostream&, const EngineCommand&);
std::ostream& operator<<(std::ostream&, const EngineCommand::Start&);
std::ostream& operator<<(std::ostream&, const ProxyHeader&);
std::ostream& operator<<(std::ostream&, const ProxyRequest&);
std::ostream& operator<<(std::ostream&, const ProxyResponse&);
std::ostream& operator<<(std::ostream&, const ProxyTunnel&);
std::ostream& operator<<(std::ostream&, const ProxyWSMessage&);

} // namespace sweeply
