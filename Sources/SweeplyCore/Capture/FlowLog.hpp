#pragma once
// The bounded table of captured flows built from the capture engine's events.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/RawEnum.hpp"
#include "Capture/ProxyProtocol.hpp"

namespace sweeply {

// One HTTP exchange, CONNECT tunnel or WebSocket connection.
struct Flow {
    enum class Kind { http, tunnel, websocket };
    // Messages one flow keeps; a reader wants the first thousands, and later ones are only counted.
    static constexpr std::size_t maxMessages = 5000;

    std::uint64_t id = 0;
    Kind kind = Kind::http;
    std::optional<std::int32_t> pid;
    // The client's program as named when the flow arrived (by the engine, else as the app read it then): a
    // later process at the same pid does not rename it.
    std::optional<std::string> process;
    std::string client;
    std::string method = "GET";
    std::string url;
    std::string host;
    std::string path; // percent-encoded, with "?" and the query when the URL has one
    Date started{};
    std::optional<ProxyRequest> request;
    std::optional<ProxyResponse> response;
    std::optional<std::string> error;
    std::vector<ProxyWSMessage> messages; // change only through append
    bool bodiesDropped = false;
    bool closeSeen = false; // a WebSocket close frame went either way
    std::uint64_t seq = 0; // arrival number in the log
    std::int64_t messageBytes = 0;
    std::int64_t messageLength = 0;
    std::int64_t messagesNotKept = 0; // counted in messageLength, not held in messages
    // Of the not-kept messages' lengths, what the engine counted deflated, as they came over the wire.
    std::int64_t notKeptCompressedLength = 0;

    std::optional<std::int64_t> status() const;
    std::optional<double> duration() const; // seconds from `started` to the response
    // An upgraded WebSocket connection that neither failed nor saw a close frame: it may still be receiving.
    bool openSocket() const;
    // What the engine reported, whether or not the bytes are still held.
    std::int64_t size() const;
    // What the flow holds in memory; the log's byte cap counts this.
    std::int64_t bodyBytes() const;

    // Keeps the message while the flow has room, else counts it; a tally from the engine is counted whole.
    void append(const ProxyWSMessage&);

    bool operator==(const Flow&) const = default;
};

template <> struct EnumNames<Flow::Kind> {
    static constexpr std::array values{
        std::pair{Flow::Kind::http, std::string_view("http")},
        std::pair{Flow::Kind::tunnel, std::string_view("tunnel")},
        std::pair{Flow::Kind::websocket, std::string_view("websocket")},
    };
};

// Keeps at most `maxFlows` flows (evicting the oldest, past up to `maxOpenKept` open WebSocket connections
// while other flows are there to go), at most `maxBodyBytes` body bytes (emptying
// the bodies of older flows first; the newest flow's too when it is a WebSocket connection) and at most
// `maxMessages` WebSocket messages (older flows' first, counted as not kept). Engine ids are rebased per
// session so that sessions never collide. A value without locks: its owner calls it from one thread.
class FlowLog {
  public:
    // Twenty connections' worth: a message record costs about a hundred bytes even without data.
    static constexpr std::int64_t defaultMaxMessages = 20 * std::int64_t(Flow::maxMessages);
    // Open connections eviction passes over; past them the oldest goes anyway, so that connections whose end
    // was never seen (no close frame) cannot pile up, and each eviction looks at a bounded number of flows.
    static constexpr std::size_t maxOpenKept = 1000;

    FlowLog(std::int64_t maxFlows, std::int64_t maxBodyBytes, std::int64_t maxMessages = defaultMaxMessages);

    void apply(std::vector<ProxyEvent> events);
    void apply(ProxyEvent event);

    std::vector<Flow> flows() const; // oldest first
    std::vector<const Flow*> ordered() const; // the same without copies; valid until the log changes
    const std::unordered_map<std::uint64_t, Flow>& byID() const { return byID_; }
    std::int64_t bodyBytes() const { return bodyBytes_; }
    std::int64_t messageCount() const { return messageCount_; } // messages held over all flows
    std::int64_t maxMessages() const { return maxMessages_; }
    std::int64_t maxFlows() const { return maxFlows_; }
    std::int64_t maxBodyBytes() const { return maxBodyBytes_; }

    // The id the log files the event's flow under; absent for events without a flow.
    std::optional<std::uint64_t> flowID(const ProxyEvent&) const;

    // Keeps one flow's bodies where they are while a reader is part way through them (an export writing it
    // over several turns): it is neither evicted nor emptied until released, when whatever it was spared
    // happens. A flow replaced whole (a tunnel event for its id) or cleared is not held.
    void hold(std::optional<std::uint64_t> id);
    std::optional<std::uint64_t> held() const { return held_; }

    // Each engine start: the new engine's ids are filed above every id seen so far.
    void newSession();
    void clear();

    bool operator==(const FlowLog&) const = default;

  private:
    void rebase(ProxyEvent&) const;
    bool isLateForEvicted(const ProxyEvent&, std::optional<std::uint64_t> id) const;
    Flow& insert(Flow);
    void replace(Flow&, Flow);
    void settle(std::uint64_t id, std::int64_t before);
    void trim();

    std::int64_t maxFlows_;
    std::int64_t maxBodyBytes_;
    std::int64_t maxMessages_;
    std::unordered_map<std::uint64_t, Flow> byID_;
    std::int64_t bodyBytes_ = 0;
    std::int64_t messageCount_ = 0;
    std::deque<std::uint64_t> order_; // oldest first, ascending seq
    std::int64_t stripFrom_ = 0;      // where body stripping goes on in order_
    std::uint64_t passedSeq_ = 0;     // flows with a lower seq were passed by stripping
    std::int64_t dropFrom_ = 0;       // where dropping messages goes on in order_
    std::uint64_t droppedSeq_ = 0;    // flows with a lower seq were passed by dropping messages
    std::uint64_t nextSeq_ = 0;
    std::uint64_t base_ = 0;
    std::uint64_t highestID_ = 0;
    std::optional<std::uint64_t> highestEvicted_;
    std::optional<std::uint64_t> held_;
};

} // namespace sweeply
