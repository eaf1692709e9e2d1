#include "Capture/ProxyProtocol.hpp"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <sstream>

#include "Base/Json.hpp"

namespace sweeply {
namespace {

using namespace std::chrono;

// ---- text forms ----

std::string textForm(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

std::string optText(const std::optional<std::string>& s) {
    return s ? textForm(*s) : "nil";
}

template <class T> std::string optNumber(const std::optional<T>& v) {
    return v ? std::to_string(*v) : "nil";
}

std::string boolText(bool b) {
    return b ? "true" : "false";
}

std::string bytesText(const Bytes& b) {
    return std::to_string(b.size()) + " bytes";
}

std::string textList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + textForm(list[i]);
    return out + "]";
}

std::string headerText(const ProxyHeader& h) {
    return "ProxyHeader(name: " + textForm(h.name) + ", value: " + textForm(h.value) + ")";
}

std::string headersText(const std::vector<ProxyHeader>& hs) {
    std::string out = "[";
    for (std::size_t i = 0; i < hs.size(); ++i) out += (i ? ", " : "") + headerText(hs[i]);
    return out + "]";
}

std::string rulesText(const ProxyRules& r) {
    return "ProxyRules(hosts: " + textList(r.hosts) + ", never: " + textList(r.never) + ")";
}

// Only where the engine named the program, so that texts of events without it stay as they were.
std::string processText(const std::optional<std::string>& process) {
    return process ? ", process: " + textForm(*process) : "";
}

std::string recordText(const ProxyRequest& r) {
    return "ProxyRequest(id: " + std::to_string(r.id) + ", pid: " + optNumber(r.pid) + processText(r.process) +
           ", client: " + textForm(r.client) + ", method: " + textForm(r.method) +
           ", url: " + textForm(r.url) + ", version: " + textForm(r.version) +
           ", headers: " + headersText(r.headers) + ", body: " + bytesText(r.body) +
           ", bodyLength: " + std::to_string(r.bodyLength) + ", truncated: " + boolText(r.truncated) +
           ", at: " + isoMillis(r.at) + ")";
}

std::string recordText(const ProxyResponse& r) {
    return "ProxyResponse(id: " + std::to_string(r.id) + ", status: " + std::to_string(r.status) +
           ", version: " + textForm(r.version) + ", headers: " + headersText(r.headers) +
           ", body: " + bytesText(r.body) + ", bodyLength: " + std::to_string(r.bodyLength) +
           ", truncated: " + boolText(r.truncated) + ", at: " + isoMillis(r.at) + ")";
}

std::string recordText(const ProxyTunnel& t) {
    return "ProxyTunnel(id: " + std::to_string(t.id) + ", pid: " + optNumber(t.pid) + processText(t.process) +
           ", client: " + textForm(t.client) + ", host: " + textForm(t.host) +
           ", port: " + std::to_string(t.port) + ", at: " + isoMillis(t.at) + ")";
}

std::string recordText(const ProxyWSMessage& m) {
    return "ProxyWSMessage(id: " + std::to_string(m.id) + ", outgoing: " + boolText(m.outgoing) +
           ", opcode: " + textForm(m.opcode) + ", data: " + bytesText(m.data) +
           ", length: " + std::to_string(m.length) + ", at: " + isoMillis(m.at) +
           (m.compressed ? ", compressed: true" : "") +
           (m.omitted ? ", omitted: " + std::to_string(m.omitted) : "") +
           (m.compressedLength ? ", compressedLength: " + std::to_string(m.compressedLength) + ")" : ")");
}

std::string caseText(const ProxyEvent::Ca& e) {
    return "ca(certPEM: " + e.certPEM + ", keyPEM: <hidden>)";
}

std::string caseText(const EngineCommand::Start& s) {
    return "start(port: " + std::to_string(s.port) + ", caCertPEM: " + optText(s.caCertPEM) +
           ", caKeyPEM: <hidden>, rules: " + rulesText(s.rules) + ", lan: " + optText(s.lan) + ")";
}

// ---- reading event lines ----

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
}

// snake_case to lower camel case: "body_b64" -> "bodyB64"; keys without inner underscores stay.
std::string camelKey(std::string_view key) {
    const auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);
    const auto last = key.find_last_not_of('_');
    const std::string_view middle = key.substr(first, last - first + 1);
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at <= middle.size();) {
        const auto end = std::min(middle.find('_', at), middle.size());
        if (end > at) words.push_back(middle.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() == 1) return std::string(key);
    // Keys are ASCII in practice; other letters go through Unicode case mapping.
    const auto lower = [](std::string_view w) {
        if (!isAscii(w)) return QString::fromUtf8(w.data(), qsizetype(w.size())).toLower().toStdString();
        std::string out(w);
        for (char& c : out) c = asciiLower(c);
        return out;
    };
    const auto capitalised = [](std::string_view w) {
        if (!isAscii(w)) {
            const auto q = QString::fromUtf8(w.data(), qsizetype(w.size()));
            const auto head = q.left(q.front().isHighSurrogate() ? 2 : 1);
            return (head.toUpper() + q.mid(head.size()).toLower()).toStdString();
        }
        std::string out(w);
        for (char& c : out) c = asciiLower(c);
        if (out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 0x20);
        return out;
    };
    std::string out(key.substr(0, first));
    for (std::size_t i = 0; i < words.size(); ++i) out += i == 0 ? lower(words[i]) : capitalised(words[i]);
    out += key.substr(last + 1);
    return out;
}

// Strict padded standard base64: length a multiple of four, padding only at the end, nothing else.
std::optional<Bytes> decodeBase64(std::string_view s) {
    static constexpr auto table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = std::int8_t(i);
        return t;
    }();
    if (s.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!s.empty() && s.back() == '=') pad = s[s.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(s.size() / 4 * 3);
    for (std::size_t i = 0; i < s.size(); i += 4) {
        const bool lastQuad = i + 4 == s.size();
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (lastQuad && k >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const int d = table[c];
            if (d < 0) return std::nullopt;
            v = (v << 6) | std::uint32_t(d);
        }
        out.push_back(std::uint8_t(v >> 16));
        if (!(lastQuad && pad == 2)) out.push_back(std::uint8_t(v >> 8));
        if (!(lastQuad && pad >= 1)) out.push_back(std::uint8_t(v));
    }
    return out;
}

// The flat record one event line is read into.
struct Raw {
    std::optional<std::string> type, certPem, keyPem, lan, client, method, url, version, message, host, dir,
        opcode, reason, ip, process;
    std::optional<std::string_view> bodyB64, dataB64; // point into the parsed document
    std::optional<std::int64_t> port, bodyLen, status, len, omitted, compressedLen;
    std::optional<std::uint64_t> id;
    std::optional<std::int32_t> pid;
    std::optional<std::vector<std::vector<std::string>>> headers;
    std::optional<bool> truncated, compressed;
    std::optional<double> at;
};

struct BadLine {};

template <class T> void readInto(std::optional<T>& field, const Json& v) {
    std::optional<T> value;
    try {
        value = jsonio::dec<T>(v);
    } catch (const JsonDecodeError&) {
        throw BadLine{};
    }
    if (!field) field = std::move(value); // two spellings of one key: the first read stands
}

void readView(std::optional<std::string_view>& field, const Json& v) {
    if (!v.is_string()) throw BadLine{};
    if (!field) field = std::string_view(v.get_ref<const std::string&>());
}

// Every known key is type-checked, whether or not the event's type uses it.
void readKey(Raw& r, const std::string& key, const Json& v) {
    using S = std::string;
    using I = std::int64_t;
    if (key == "type")
        readInto<S>(r.type, v);
    else if (key == "certPem")
        readInto<S>(r.certPem, v);
    else if (key == "keyPem")
        readInto<S>(r.keyPem, v);
    else if (key == "lan")
        readInto<S>(r.lan, v);
    else if (key == "client")
        readInto<S>(r.client, v);
    else if (key == "method")
        readInto<S>(r.method, v);
    else if (key == "url")
        readInto<S>(r.url, v);
    else if (key == "version")
        readInto<S>(r.version, v);
    else if (key == "bodyB64")
        readView(r.bodyB64, v);
    else if (key == "message")
        readInto<S>(r.message, v);
    else if (key == "host")
        readInto<S>(r.host, v);
    else if (key == "dir")
        readInto<S>(r.dir, v);
    else if (key == "opcode")
        readInto<S>(r.opcode, v);
    else if (key == "dataB64")
        readView(r.dataB64, v);
    else if (key == "reason")
        readInto<S>(r.reason, v);
    else if (key == "ip")
        readInto<S>(r.ip, v);
    else if (key == "port")
        readInto<I>(r.port, v);
    else if (key == "bodyLen")
        readInto<I>(r.bodyLen, v);
    else if (key == "status")
        readInto<I>(r.status, v);
    else if (key == "len")
        readInto<I>(r.len, v);
    else if (key == "omitted")
        readInto<I>(r.omitted, v);
    else if (key == "compressedLen")
        readInto<I>(r.compressedLen, v);
    else if (key == "id")
        readInto<std::uint64_t>(r.id, v);
    else if (key == "pid")
        readInto<std::int32_t>(r.pid, v);
    else if (key == "process")
        readInto<S>(r.process, v);
    else if (key == "headers")
        readInto<std::vector<std::vector<S>>>(r.headers, v);
    else if (key == "truncated")
        readInto<bool>(r.truncated, v);
    else if (key == "compressed")
        readInto<bool>(r.compressed, v);
    else if (key == "at")
        readInto<double>(r.at, v);
}

// Seconds since 1970, held to the span the clock can represent rather than overflowing it.
Date timeFrom(const std::optional<double>& at) {
    if (!at) return Date{};
    constexpr double limit = 9.2e9;
    return dateFromSeconds(std::clamp(*at, -limit, limit));
}

std::vector<ProxyHeader> headersFrom(const Raw& r) {
    std::vector<ProxyHeader> out;
    if (!r.headers) return out;
    for (const auto& pair : *r.headers)
        if (pair.size() == 2) out.push_back({pair[0], pair[1]});
    return out;
}

Bytes bytesFrom(const std::optional<std::string_view>& b64) {
    if (!b64) return {};
    auto decoded = decodeBase64(*b64);
    return decoded ? std::move(*decoded) : Bytes{};
}

std::optional<ProxyEvent> eventFrom(Raw& r) {
    const std::string& type = *r.type;
    const auto text = [](std::optional<std::string>& s) { return s ? std::move(*s) : std::string(); };
    if (type == "ca") {
        if (!r.certPem || !r.keyPem) return std::nullopt;
        return ProxyEvent{ProxyEvent::Ca{std::move(*r.certPem), std::move(*r.keyPem)}};
    }
    if (type == "ready") {
        if (!r.port) return std::nullopt;
        return ProxyEvent{ProxyEvent::Ready{*r.port, std::move(r.lan)}};
    }
    if (type == "request") {
        if (!r.id) return std::nullopt;
        return ProxyEvent{ProxyRequest{.id = *r.id,
                                       .pid = r.pid,
                                       .process = std::move(r.process),
                                       .client = text(r.client),
                                       .method = text(r.method),
                                       .url = text(r.url),
                                       .version = text(r.version),
                                       .headers = headersFrom(r),
                                       .body = bytesFrom(r.bodyB64),
                                       .bodyLength = r.bodyLen.value_or(0),
                                       .truncated = r.truncated.value_or(false),
                                       .at = timeFrom(r.at)}};
    }
    if (type == "response") {
        if (!r.id || !r.status) return std::nullopt;
        return ProxyEvent{ProxyResponse{.id = *r.id,
                                        .status = *r.status,
                                        .version = text(r.version),
                                        .headers = headersFrom(r),
                                        .body = bytesFrom(r.bodyB64),
                                        .bodyLength = r.bodyLen.value_or(0),
                                        .truncated = r.truncated.value_or(false),
                                        .at = timeFrom(r.at)}};
    }
    if (type == "error") {
        if (!r.id) return std::nullopt;
        return ProxyEvent{ProxyEvent::Error{.id = *r.id,
                                            .message = text(r.message),
                                            .host = std::move(r.host),
                                            .port = r.port,
                                            .pid = r.pid,
                                            .client = text(r.client),
                                            .process = std::move(r.process)}};
    }
    if (type == "tunnel") {
        if (!r.id || !r.host) return std::nullopt;
        return ProxyEvent{ProxyTunnel{.id = *r.id,
                                      .pid = r.pid,
                                      .process = std::move(r.process),
                                      .client = text(r.client),
                                      .host = std::move(*r.host),
                                      .port = r.port.value_or(443),
                                      .at = timeFrom(r.at)}};
    }
    if (type == "ws") {
        if (!r.id) return std::nullopt;
        const std::int64_t length = r.len.value_or(0);
        return ProxyEvent{
            ProxyWSMessage{.id = *r.id,
                           .outgoing = r.dir == "out",
                           .opcode = text(r.opcode),
                           .data = bytesFrom(r.dataB64),
                           .length = length,
                           .at = timeFrom(r.at),
                           .compressed = r.compressed.value_or(false),
                           .omitted = std::max<std::int64_t>(r.omitted.value_or(0), 0),
                           .compressedLength = std::clamp<std::int64_t>(r.compressedLen.value_or(0), 0,
                                                                        std::max<std::int64_t>(length, 0))}};
    }
    if (type == "device") {
        if (!r.ip) return std::nullopt;
        return ProxyEvent{ProxyEvent::Device{std::move(*r.ip)}};
    }
    if (type == "stopped") return ProxyEvent{ProxyEvent::Stopped{text(r.reason)}};
    return std::nullopt;
}

// ---- writing commands ----

Json optJson(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

Json commandJson(const EngineCommand::Value& v) {
    Json j = Json::object();
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, EngineCommand::Start>) {
                j["cmd"] = "start";
                j["port"] = c.port;
                j["ca_cert_pem"] = optJson(c.caCertPEM);
                j["ca_key_pem"] = optJson(c.caKeyPEM);
                j["lan"] = optJson(c.lan);
                j["rules"] = Json{{"hosts", c.rules.hosts}, {"never", c.rules.never}};
            } else if constexpr (std::is_same_v<C, EngineCommand::Rules>) {
                j["cmd"] = "rules";
                j["hosts"] = c.rules.hosts;
                j["never"] = c.rules.never;
            } else if constexpr (std::is_same_v<C, EngineCommand::Lan>) {
                j["cmd"] = "lan";
                j["addr"] = optJson(c.addr);
            } else if constexpr (std::is_same_v<C, EngineCommand::Devices>) {
                j["cmd"] = "devices";
                j["allowed"] = c.allowed;
            } else {
                j["cmd"] = "stop";
            }
        },
        v);
    return j;
}

// ---- writing event lines (the engine's side) ----

Json headersJson(const std::vector<ProxyHeader>& hs) {
    Json out = Json::array();
    for (const auto& h : hs) out.push_back(Json::array({h.name, h.value}));
    return out;
}

Json eventJson(const ProxyEvent::Value& v) {
    Json j = Json::object();
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ProxyEvent::Ca>) {
                j["type"] = "ca";
                j["cert_pem"] = e.certPEM;
                j["key_pem"] = e.keyPEM;
            } else if constexpr (std::is_same_v<E, ProxyEvent::Ready>) {
                j["type"] = "ready";
                j["port"] = e.port;
                if (e.lan) j["lan"] = *e.lan;
            } else if constexpr (std::is_same_v<E, ProxyRequest>) {
                j["type"] = "request";
                j["id"] = e.id;
                if (e.pid) j["pid"] = *e.pid;
                if (e.process) j["process"] = *e.process;
                j["client"] = e.client;
                j["method"] = e.method;
                j["url"] = e.url;
                j["version"] = e.version;
                j["headers"] = headersJson(e.headers);
                j["body_b64"] = base64(e.body);
                j["body_len"] = e.bodyLength;
                j["truncated"] = e.truncated;
                j["at"] = secondsSince1970(e.at);
            } else if constexpr (std::is_same_v<E, ProxyResponse>) {
                j["type"] = "response";
                j["id"] = e.id;
                j["status"] = e.status;
                j["version"] = e.version;
                j["headers"] = headersJson(e.headers);
                j["body_b64"] = base64(e.body);
                j["body_len"] = e.bodyLength;
                j["truncated"] = e.truncated;
                j["at"] = secondsSince1970(e.at);
            } else if constexpr (std::is_same_v<E, ProxyEvent::Error>) {
                j["type"] = "error";
                j["id"] = e.id;
                j["message"] = e.message;
                if (e.host) j["host"] = *e.host;
                if (e.port) j["port"] = *e.port;
                if (e.pid) j["pid"] = *e.pid;
                if (e.process) j["process"] = *e.process;
                if (!e.client.empty()) j["client"] = e.client;
            } else if constexpr (std::is_same_v<E, ProxyTunnel>) {
                j["type"] = "tunnel";
                j["id"] = e.id;
                if (e.pid) j["pid"] = *e.pid;
                if (e.process) j["process"] = *e.process;
                j["client"] = e.client;
                j["host"] = e.host;
                j["port"] = e.port;
                j["at"] = secondsSince1970(e.at);
            } else if constexpr (std::is_same_v<E, ProxyWSMessage>) {
                j["type"] = "ws";
                j["id"] = e.id;
                j["dir"] = e.outgoing ? "out" : "in";
                j["opcode"] = e.opcode;
                j["data_b64"] = base64(e.data);
                j["len"] = e.length;
                j["at"] = secondsSince1970(e.at);
                if (e.compressed) j["compressed"] = true;
                if (e.omitted > 0) j["omitted"] = e.omitted;
                if (e.compressedLength > 0) j["compressed_len"] = e.compressedLength;
            } else if constexpr (std::is_same_v<E, ProxyEvent::Device>) {
                j["type"] = "device";
                j["ip"] = e.ip;
            } else {
                j["type"] = "stopped";
                j["reason"] = e.reason;
            }
        },
        v);
    return j;
}

// ---- reading command lines (the engine's side) ----

std::optional<std::string> optTextKey(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BadLine{};
    return it->get<std::string>();
}

std::vector<std::string> textListKey(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_array()) throw BadLine{};
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) throw BadLine{};
        out.push_back(v.get<std::string>());
    }
    return out;
}

ProxyRules rulesFrom(const Json& o) {
    if (!o.is_object()) throw BadLine{};
    return ProxyRules{textListKey(o, "hosts"), textListKey(o, "never")};
}

} // namespace

std::string base64(const Bytes& b) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((b.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < b.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, b.size() - i);
        const std::uint32_t v = std::uint32_t(b[i]) << 16 | (n > 1 ? std::uint32_t(b[i + 1]) << 8 : 0) |
                                (n > 2 ? std::uint32_t(b[i + 2]) : 0);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += n > 1 ? alphabet[v >> 6 & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
    }
    return out;
}

std::string isoMillis(Date d) {
    const auto ms = floor<milliseconds>(d);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss hms{ms - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()), int(hms.subseconds().count()));
    return buf;
}

std::optional<ProxyEvent> ProxyEvent::fromLine(std::string_view line) {
    try {
        const auto doc = parseJson(line);
        if (!doc || !doc->is_object()) return std::nullopt;
        Raw raw;
        for (const auto& [key, value] : doc->items()) {
            if (value.is_null()) continue; // null is the same as absent
            readKey(raw, camelKey(key), value);
        }
        if (!raw.type) return std::nullopt;
        return eventFrom(raw);
    } catch (const BadLine&) {
        return std::nullopt;
    } catch (const std::exception&) {
        // Outside input: whatever the reader throws (allocation included) costs this line only.
        return std::nullopt;
    }
}

std::string ProxyEvent::description() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Ca>)
                return caseText(e);
            else if constexpr (std::is_same_v<E, Ready>)
                return "ready(port: " + std::to_string(e.port) + ", lan: " + e.lan.value_or("nil") + ")";
            else if constexpr (std::is_same_v<E, ProxyRequest>)
                return "request(" + recordText(e) + ")";
            else if constexpr (std::is_same_v<E, ProxyResponse>)
                return "response(" + recordText(e) + ")";
            else if constexpr (std::is_same_v<E, Error>)
                return "error(id: " + std::to_string(e.id) + ", message: " + e.message + ")";
            else if constexpr (std::is_same_v<E, ProxyTunnel>)
                return "tunnel(" + recordText(e) + ")";
            else if constexpr (std::is_same_v<E, ProxyWSMessage>)
                return "ws(" + recordText(e) + ")";
            else if constexpr (std::is_same_v<E, Device>)
                return "device(ip: " + e.ip + ")";
            else
                return "stopped(reason: " + e.reason + ")";
        },
        value);
}

std::size_t ProxyEvent::hash() const {
    std::size_t seed = value.index();
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Ca>)
                hashCombine(seed, hashFields(e.certPEM, e.keyPEM));
            else if constexpr (std::is_same_v<E, Ready>)
                hashCombine(seed, hashFields(e.port, e.lan));
            else if constexpr (std::is_same_v<E, Error>)
                hashCombine(seed, hashFields(e.id, e.message, e.host, e.port, e.pid, e.client, e.process));
            else if constexpr (std::is_same_v<E, Device>)
                hashCombine(seed, e.ip);
            else if constexpr (std::is_same_v<E, Stopped>)
                hashCombine(seed, e.reason);
            else
                hashCombine(seed, e);
        },
        value);
    return seed;
}

std::string EngineCommand::line() const {
    try {
        return encodeJson(commandJson(value)) + "\n";
    } catch (const std::exception&) {
        return "\n";
    }
}

std::string ProxyEvent::line() const {
    try {
        return encodeJson(eventJson(value)) + "\n";
    } catch (const std::exception&) {
        return "\n";
    }
}

std::optional<EngineCommand> EngineCommand::fromLine(std::string_view line) {
    try {
        const auto doc = parseJson(line);
        if (!doc || !doc->is_object()) return std::nullopt;
        const auto& o = *doc;
        const auto cmd = optTextKey(o, "cmd");
        if (!cmd) return std::nullopt;
        if (*cmd == "start") {
            const auto port = o.find("port");
            if (port == o.end() || !port->is_number_integer()) return std::nullopt;
            const auto portNumber = jsonio::integerOf<std::int64_t>(*port);
            if (!portNumber) return std::nullopt;
            const auto rules = o.find("rules");
            return EngineCommand{
                Start{.port = *portNumber,
                      .caCertPEM = optTextKey(o, "ca_cert_pem"),
                      .caKeyPEM = optTextKey(o, "ca_key_pem"),
                      .rules = rules == o.end() || rules->is_null() ? ProxyRules{} : rulesFrom(*rules),
                      .lan = optTextKey(o, "lan")}};
        }
        if (*cmd == "rules") return EngineCommand{Rules{rulesFrom(o)}};
        if (*cmd == "lan") return EngineCommand{Lan{optTextKey(o, "addr")}};
        if (*cmd == "devices") return EngineCommand{Devices{textListKey(o, "allowed")}};
        if (*cmd == "stop") return EngineCommand{Stop{}};
        return std::nullopt;
    } catch (const BadLine&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string EngineCommand::description() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Start>)
                return caseText(c);
            else if constexpr (std::is_same_v<C, Rules>)
                return "rules(" + rulesText(c.rules) + ")";
            else if constexpr (std::is_same_v<C, Lan>)
                return "lan(" + optText(c.addr) + ")";
            else if constexpr (std::is_same_v<C, Devices>)
                return "devices(" + textList(c.allowed) + ")";
            else
                return "stop";
        },
        value);
}

std::ostream& operator<<(std::ostream& os, const ProxyEvent& e) {
    return os << e.description();
}
std::ostream& operator<<(std::ostream& os, const ProxyEvent::Ca& e) {
    return os << caseText(e);
}
std::ostream& operator<<(std::ostream& os, const EngineCommand& c) {
    return os << c.description();
}
std::ostream& operator<<(std::ostream& os, const EngineCommand::Start& c) {
    return os << caseText(c);
}
std::ostream& operator<<(std::ostream& os, const ProxyHeader& h) {
    return os << headerText(h);
}
std::ostream& operator<<(std::ostream& os, const ProxyRequest& r) {
    return os << recordText(r);
}
std::ostream& operator<<(std::ostream& os, const ProxyResponse& r) {
    return os << recordText(r);
}
std::ostream& operator<<(std::ostream& os, const ProxyTunnel& t) {
    return os << recordText(t);
}
std::ostream& operator<<(std::ostream& os, const ProxyWSMessage& m) {
    return os << recordText(m);
}

} // namespace sweeply
