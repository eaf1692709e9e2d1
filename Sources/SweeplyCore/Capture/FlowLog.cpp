#include "Capture/FlowLog.hpp"
#include "Base/Text.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "Capture/UrlParts.hpp"

namespace sweeply {
namespace {

std::optional<std::uint64_t> eventID(const ProxyEvent& e) {
    return std::visit(
        [](const auto& v) -> std::optional<std::uint64_t> {
            if constexpr (requires { v.id; })
                return v.id;
            else
                return std::nullopt;
        },
        e.value);
}

Flow fresh(std::uint64_t id, Date started) {
    return Flow{.id = id, .started = started};
}

// Reported lengths come from outside: sums stop at the largest value instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

void strip(Flow& f) {
    if (f.request) f.request->body = Bytes{};
    if (f.response) f.response->body = Bytes{};
    for (auto& m : f.messages) m.data = Bytes{};
    f.messageBytes = 0;
    f.bodiesDropped = true;
}

// The flow's messages are let go and counted; its lengths stay.
void dropMessages(Flow& f) {
    f.messagesNotKept = saturatingAdd(f.messagesNotKept, std::int64_t(f.messages.size()));
    for (const auto& m : f.messages)
        f.notKeptCompressedLength = saturatingAdd(f.notKeptCompressedLength, m.compressedLength);
    f.messages = std::vector<ProxyWSMessage>{};
    f.messageBytes = 0;
}

} // namespace

std::optional<std::int64_t> Flow::status() const {
    if (!response) return std::nullopt;
    return response->status;
}

std::optional<double> Flow::duration() const {
    if (!response) return std::nullopt;
    return secondsBetween(started, response->at);
}

bool Flow::openSocket() const {
    return kind == Kind::websocket && response && response->status == 101 && !error && !closeSeen;
}

std::int64_t Flow::size() const {
    return saturatingAdd(
        saturatingAdd(request ? request->bodyLength : 0, response ? response->bodyLength : 0), messageLength);
}

std::int64_t Flow::bodyBytes() const {
    return std::int64_t(request ? request->body.size() : 0) +
           std::int64_t(response ? response->body.size() : 0) + messageBytes;
}

void Flow::append(const ProxyWSMessage& m) {
    if (m.opcode == "close") closeSeen = true;
    messageLength = saturatingAdd(messageLength, m.length);
    if (m.omitted > 0 || messages.size() >= maxMessages) {
        messagesNotKept = saturatingAdd(messagesNotKept, std::max<std::int64_t>(m.omitted, 1));
        notKeptCompressedLength = saturatingAdd(notKeptCompressedLength, m.compressedLength);
        return;
    }
    ProxyWSMessage copy = m;
    // A flow past the byte cap keeps counting its traffic without holding it.
    if (bodiesDropped) copy.data = Bytes{};
    messageBytes += std::int64_t(copy.data.size());
    messages.push_back(std::move(copy));
}

FlowLog::FlowLog(std::int64_t maxFlows, std::int64_t maxBodyBytes, std::int64_t maxMessages)
    : maxFlows_(std::max<std::int64_t>(maxFlows, 0)), maxBodyBytes_(std::max<std::int64_t>(maxBodyBytes, 0)),
      maxMessages_(std::max<std::int64_t>(maxMessages, 0)) {
}

void FlowLog::apply(std::vector<ProxyEvent> events) {
    for (auto& e : events) apply(std::move(e));
}

std::optional<std::uint64_t> FlowLog::flowID(const ProxyEvent& e) const {
    const auto id = eventID(e);
    if (!id) return std::nullopt;
    return *id + base_;
}

void FlowLog::rebase(ProxyEvent& e) const {
    std::visit(
        [&](auto& v) {
            if constexpr (requires { v.id; }) v.id += base_;
        },
        e.value);
}

bool FlowLog::isLateForEvicted(const ProxyEvent& e, std::optional<std::uint64_t> id) const {
    const bool responseOrError =
        std::holds_alternative<ProxyResponse>(e.value) || std::holds_alternative<ProxyEvent::Error>(e.value);
    return highestEvicted_ && responseOrError && id && *id <= *highestEvicted_ && !byID_.contains(*id);
}

void FlowLog::apply(ProxyEvent e) {
    rebase(e);
    const auto id = eventID(e);
    // Raised before the late check, so a dropped late event still moves the next session's base.
    if (id) highestID_ = std::max(highestID_, *id);
    if (isLateForEvicted(e, id)) return;

    const auto existing = [&](std::uint64_t fid) -> Flow* {
        const auto it = byID_.find(fid);
        return it == byID_.end() ? nullptr : &it->second;
    };

    if (auto* r = std::get_if<ProxyRequest>(&e.value)) {
        Flow* f = existing(r->id);
        const std::int64_t before = f ? f->bodyBytes() : 0;
        if (!f) f = &insert(fresh(r->id, r->at));
        f->pid = r->pid;
        f->process = r->process;
        f->client = r->client;
        f->method = r->method;
        f->url = r->url;
        f->started = r->at;
        const auto parts = UrlParts::parse(r->url);
        f->host = parts && parts->host ? *parts->host : "";
        f->path = parts ? parts->path + (parts->query ? "?" + *parts->query : "") : "";
        for (const auto& h : r->headers) {
            if (asciiLowercased(h.name) == "upgrade" && asciiLowercased(h.value) == "websocket") {
                f->kind = Flow::Kind::websocket;
                break;
            }
        }
        f->request = std::move(*r);
        settle(f->id, before);
    } else if (auto* resp = std::get_if<ProxyResponse>(&e.value)) {
        Flow* f = existing(resp->id);
        const std::int64_t before = f ? f->bodyBytes() : 0;
        if (!f) f = &insert(fresh(resp->id, resp->at));
        f->response = std::move(*resp);
        settle(f->id, before);
    } else if (auto* err = std::get_if<ProxyEvent::Error>(&e.value)) {
        Flow* f = existing(err->id);
        // A connection that failed before its first request is a row only when it says where it was
        // going; one that carried nothing would be an empty "Unknown" row.
        if (!f && !err->host) return;
        const std::int64_t before = f ? f->bodyBytes() : 0;
        if (!f) {
            const auto port = err->port.value_or(443);
            f = &insert(Flow{.id = err->id,
                             .kind = Flow::Kind::tunnel,
                             .pid = err->pid,
                             .process = err->process,
                             .client = err->client,
                             .method = "CONNECT",
                             .url = *err->host + ":" + std::to_string(port),
                             .host = *err->host,
                             .started = currentDate()});
        }
        f->error = std::move(err->message);
        settle(f->id, before);
    } else if (auto* t = std::get_if<ProxyTunnel>(&e.value)) {
        Flow flow{.id = t->id,
                  .kind = Flow::Kind::tunnel,
                  .pid = t->pid,
                  .process = t->process,
                  .client = t->client,
                  .method = "CONNECT",
                  .url = t->host + ":" + std::to_string(t->port),
                  .host = t->host,
                  .started = t->at};
        if (Flow* f = existing(t->id)) {
            replace(*f, std::move(flow));
        } else {
            insert(std::move(flow));
            settle(t->id, 0);
        }
    } else if (auto* m = std::get_if<ProxyWSMessage>(&e.value)) {
        Flow* f = existing(m->id);
        if (!f) return; // nothing to attach it to
        const std::int64_t before = f->bodyBytes();
        const auto held = f->messages.size();
        f->append(*m);
        messageCount_ += std::int64_t(f->messages.size() - held);
        settle(f->id, before);
    } else {
        return; // ca, ready, device, stopped: not the log's business
    }
    trim();
}

Flow& FlowLog::insert(Flow f) {
    f.seq = nextSeq_++;
    order_.push_back(f.id);
    const auto id = f.id;
    return byID_.insert_or_assign(id, std::move(f)).first->second;
}

// A whole new value for an existing flow: it keeps the old place in order and the old seq.
void FlowLog::replace(Flow& old, Flow f) {
    const std::int64_t before = old.bodyBytes();
    messageCount_ -= std::int64_t(old.messages.size()) - std::int64_t(f.messages.size());
    f.seq = old.seq;
    old = std::move(f);
    settle(old.id, before);
}

void FlowLog::settle(std::uint64_t id, std::int64_t before) {
    std::int64_t now = 0;
    if (const auto it = byID_.find(id); it != byID_.end()) {
        // Stripping already went past this flow: late bodies must not grow memory again.
        if (it->second.seq < passedSeq_ && it->second.bodyBytes() >= 1 && id != held_) strip(it->second);
        // The same for messages once dropping went past it.
        if (it->second.seq < droppedSeq_ && !it->second.messages.empty()) {
            messageCount_ -= std::int64_t(it->second.messages.size());
            dropMessages(it->second);
        }
        now = it->second.bodyBytes();
    }
    bodyBytes_ += now - before;
}

void FlowLog::trim() {
    if (std::int64_t(order_.size()) > maxFlows_) {
        auto excess = std::int64_t(order_.size()) - maxFlows_;
        // Oldest first, passing over open WebSocket connections (a live view of one may be showing) while
        // finished flows remain; the newest flow is never passed over for an older open one.
        std::size_t at = 0;
        while (excess > 0) {
            const auto spared = [&](std::size_t i) { return order_[i] == held_ || byID_.at(order_[i]).openSocket(); };
            while (at < maxOpenKept && at + 1 < order_.size() && spared(at)) ++at;
            if (at + 1 >= order_.size() || at >= maxOpenKept) at = order_.front() == held_ && order_.size() > 1 ? 1 : 0;
            const auto id = order_[at];
            highestEvicted_ = std::max(highestEvicted_.value_or(id), id);
            if (const auto it = byID_.find(id); it != byID_.end()) {
                bodyBytes_ -= it->second.bodyBytes();
                messageCount_ -= std::int64_t(it->second.messages.size());
                byID_.erase(it);
            }
            order_.erase(order_.begin() + std::ptrdiff_t(at));
            if (std::int64_t(at) < stripFrom_) --stripFrom_;
            if (std::int64_t(at) < dropFrom_) --dropFrom_;
            --excess;
        }
    }
    // The newest flow is stripped here only when it is a WebSocket connection: a single large exchange
    // stays whole (the engine bounds its bodies), but an open connection's messages grow as long as it
    // lasts, and it may stay the newest flow all that time.
    const auto strippable = [this] {
        const auto count = std::int64_t(order_.size());
        return stripFrom_ + 1 < count ||
               (stripFrom_ + 1 == count && byID_.at(order_.back()).kind == Flow::Kind::websocket);
    };
    while (bodyBytes_ > maxBodyBytes_ && strippable()) {
        Flow& f = byID_.at(order_[std::size_t(stripFrom_)]);
        passedSeq_ = f.seq + 1;
        ++stripFrom_;
        if (const auto bytes = f.bodyBytes(); bytes > 0 && f.id != held_) {
            bodyBytes_ -= bytes;
            strip(f);
        }
    }
    // Message records cost memory without data too: past the cap, older flows' go first, oldest first with
    // a cursor like stripping's. Each flow keeps at most Flow::maxMessages, so the newest may go as well.
    while (messageCount_ > maxMessages_ && dropFrom_ < std::int64_t(order_.size())) {
        Flow& f = byID_.at(order_[std::size_t(dropFrom_)]);
        droppedSeq_ = f.seq + 1;
        ++dropFrom_;
        if (f.messages.empty()) continue;
        messageCount_ -= std::int64_t(f.messages.size());
        bodyBytes_ -= f.messageBytes;
        dropMessages(f);
    }
}

std::vector<Flow> FlowLog::flows() const {
    std::vector<Flow> out;
    out.reserve(order_.size());
    for (const auto id : order_) out.push_back(byID_.at(id));
    return out;
}

std::vector<const Flow*> FlowLog::ordered() const {
    std::vector<const Flow*> out;
    out.reserve(order_.size());
    for (const auto id : order_) out.push_back(&byID_.at(id));
    return out;
}

void FlowLog::hold(std::optional<std::uint64_t> id) {
    const auto was = std::exchange(held_, id);
    if (!was || was == id) return;
    // What stripping passed over while the flow was held.
    if (const auto it = byID_.find(*was); it != byID_.end() && it->second.seq < passedSeq_) settle(*was, it->second.bodyBytes());
    trim();
}

void FlowLog::newSession() {
    base_ = highestID_;
}

void FlowLog::clear() {
    byID_.clear();
    order_.clear();
    bodyBytes_ = 0;
    messageCount_ = 0;
    stripFrom_ = 0;
    passedSeq_ = 0;
    dropFrom_ = 0;
    droppedSeq_ = 0;
    highestEvicted_ = highestID_;
    held_.reset();
}

} // namespace sweeply
