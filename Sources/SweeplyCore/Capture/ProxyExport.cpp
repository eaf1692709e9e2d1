#include "Capture/ProxyExport.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Text.hpp"

#include "Base/Json.hpp"
#include "Capture/FlowDetailTexts.hpp"
#include "Capture/FlowText.hpp"

namespace sweeply {
namespace {

Json pairs(const FlowText::Pairs& list) {
    Json a = Json::array();
    for (const auto& [name, value] : list) a.push_back({{"name", name}, {"value", value}});
    return a;
}

Json headerList(const std::vector<ProxyHeader>& headers) {
    Json a = Json::array();
    for (const auto& h : headers) a.push_back({{"name", h.name}, {"value", h.value}});
    return a;
}

// Headers that belong to one connection (the client's to the proxy, or the proxy's to the server), never
// to the request itself: a replay that copied them would announce a proxy, framing or an upgrade it does
// not make. Names listed in a Connection header are such headers too.
std::set<std::string> hopByHopNames(const std::vector<ProxyHeader>& headers) {
    std::set<std::string> names{"connection", "proxy-connection",   "keep-alive",         "te",
                                "trailer",    "transfer-encoding",  "upgrade",            "proxy-authorization",
                                "proxy-authenticate"};
    for (const auto& h : headers) {
        if (asciiLowercased(h.name) != "connection") continue;
        for (auto token : split(h.value, ',', false)) {
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
            if (!token.empty()) names.insert(asciiLowercased(token));
        }
    }
    return names;
}

// Whether the bytes are UTF-8 as validUtf8 takes them (no overlong forms, surrogates or code points past
// U+10FFFF), checked in place.
bool isUtf8(std::string_view s) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    for (std::size_t i = 0, n = s.size(); i < n;) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((byte(i + k) & 0xC0) != 0x80) return false;
        const unsigned char c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
            return false;
        i += len;
    }
    return true;
}

// Where a body goes, the entry holds a mark (an empty binary value, which a HAR never has) that the
// writer replaces with the body's text, read from the flow as it is written.
enum BodyMark : std::uint8_t { requestText = 1, requestBase64, responseText, responseBase64 };

// "text" as UTF-8 when it is, else Base64 with "encoding".
void putBody(Json& o, const Bytes& body, bool request) {
    const bool text = isUtf8(bytesView(body));
    if (!text) o["encoding"] = "base64";
    o["text"] = Json::binary(Json::binary_t::container_type{}, request ? (text ? requestText : requestBase64) : (text ? responseText : responseBase64));
}

Json harEntry(const Flow& f) {
    const ProxyRequest& rq = *f.request;
    const ProxyResponse* rs = f.response ? &*f.response : nullptr;
    const double time = rs ? secondsBetween(f.started, rs->at) * 1000.0 : 0.0;

    Json request = {{"method", rq.method},
                    {"url", rq.url},
                    {"httpVersion", rq.version},
                    {"headers", headerList(rq.headers)},
                    {"queryString", pairs(FlowText::query(rq.url))},
                    {"cookies", pairs(FlowText::cookies(rq.headers, false))},
                    {"headersSize", -1},
                    {"bodySize", rq.bodyLength}};
    if (!rq.body.empty()) {
        Json post = {{"mimeType", FlowText::contentType(rq.headers).value_or("application/octet-stream")}};
        putBody(post, rq.body, true);
        request["postData"] = std::move(post);
    }

    Json content = {{"size", rs ? rs->bodyLength : 0},
                    {"mimeType", rs ? FlowText::contentType(rs->headers).value_or("") : ""}};
    if (rs && !rs->body.empty()) putBody(content, rs->body, false);
    Json response = {{"status", rs ? rs->status : 0},
                     {"statusText", ""},
                     {"httpVersion", rs ? rs->version : rq.version},
                     {"headers", rs ? headerList(rs->headers) : Json::array()},
                     {"cookies", rs ? pairs(FlowText::cookies(rs->headers, true)) : Json::array()},
                     {"content", std::move(content)},
                     {"redirectURL", ""},
                     {"headersSize", -1},
                     {"bodySize", rs ? rs->bodyLength : -1}};

    Json entry = {{"startedDateTime", isoMillis(f.started)},
                  {"time", time},
                  {"request", std::move(request)},
                  {"response", std::move(response)},
                  {"cache", Json::object()},
                  {"timings", {{"send", 0}, {"wait", time}, {"receive", 0}}}};
    if (auto note = HAR::comment(f)) entry["comment"] = std::move(*note);
    return entry;
}

// One JSON string literal, "/" left as it is; "" when the text cannot be encoded.
std::string json(std::string_view s) {
    try {
        return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return "\"\"";
    }
}

// The body as text for a command line: valid UTF-8 without NUL, which shells and JS strings carry as-is.
std::optional<std::string> plainBody(const Bytes& body) {
    auto text = FlowText::utf8(body);
    if (!text || text->find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// Options that stop curl from rewriting the URL: it expands [] and {} as globs and resolves "." and ".."
// path segments, both of which would send other requests than the captured one.
std::string literalUrlOptions(std::string_view url) {
    std::string out;
    if (url.find_first_of("[]{}") != std::string_view::npos) out += "--globoff ";
    auto path = url;
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") {
            out += "--path-as-is ";
            break;
        }
        start = end + 1;
    }
    return out;
}

} // namespace

std::string shellQuoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::optional<std::string> HAR::comment(const Flow& f) {
    std::string out;
    for (const auto side : {FlowDetailSide::request, FlowDetailSide::response}) {
        const auto text = FlowDetailText::bodyNotKept(f, side);
        if (!text) continue;
        if (!out.empty()) out += ' ';
        out += side == FlowDetailSide::request ? "Request body" : "Response body";
        out += std::string_view(*text).substr(std::string_view("Body").size());
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string HAR::exportDocument(const std::vector<Flow>& flows, std::string_view version) {
    std::string out;
    Writer writer(
        [&out](std::string_view piece) {
            out += piece;
            return true;
        },
        version);
    for (const auto& f : flows) writer.add(f);
    if (!writer.finish()) return {};
    return out;
}

namespace {

// A leaf as the document's one dump would write it: strings escaped with invalid UTF-8 replaced, and
// "/" as "\/" (outside strings JSON has no "/", so escaping every one is exact).
void appendLeaf(std::string& out, std::string_view dumped) {
    for (auto slash = dumped.find('/'); slash != std::string_view::npos; slash = dumped.find('/')) {
        out.append(dumped.substr(0, slash)).append("\\/");
        dumped.remove_prefix(slash + 1);
    }
    out.append(dumped);
}

std::string dumped(const Json& leaf) { return leaf.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The text of a body as a JSON string is built from slices of this many bytes.
constexpr std::size_t bodySlice = 48 * 1024; // a multiple of 3, so that Base64 slices join up

// The document's head and tail around "entries", found by the member's line, which no string can hold.
constexpr std::string_view entriesLine = "\n    \"entries\": ";

} // namespace

HAR::Writer::Writer(Sink sink, std::string_view version) : sink_(std::move(sink)) {
    piece_.reserve(pieceBytes + bodySlice * 2);
    try {
        const Json doc = {{"log",
                           {{"version", "1.2"},
                            {"creator", {{"name", "Sweeply"}, {"version", std::string(version)}}},
                            {"entries", Json::array()}}}};
        parts_.emplace_back();
        print(doc, 0);
    } catch (const std::exception&) {
        failed_ = true;
        parts_.clear();
        return;
    }
    std::string head = std::move(parts_.front().text);
    parts_.clear();
    const auto at = head.find(entriesLine) + entriesLine.size();
    tail_ = head.substr(at + 2); // after "[]"
    head.resize(at);
    put(head);
}

bool HAR::Writer::add(const Flow& f) {
    return add(f, {}) == Step::done;
}

HAR::Writer::Step HAR::Writer::add(const Flow& f, const TimeUp& timeUp) {
    if (failed_ || pending()) return Step::failed;
    if (f.kind == Flow::Kind::tunnel || !f.request) return Step::done;
    try {
        const Json entry = harEntry(f);
        parts_.push_back({.text = entries_++ == 0 ? "[\n      " : ",\n      "});
        print(entry, 6);
    } catch (const std::exception&) {
        failed_ = true;
        parts_.clear();
        return Step::failed;
    }
    for (auto& part : parts_)
        if (part.mark) {
            part.body = bodyOf(f, part.mark);
            part.data = part.body->data();
            part.size = part.body->size();
        }
    part_ = 0;
    textDone_ = false;
    bodyAt_ = 0;
    return pump(timeUp);
}

const Bytes* HAR::Writer::bodyOf(const Flow& f, std::uint8_t mark) {
    if (mark == requestText || mark == requestBase64) return f.request ? &f.request->body : nullptr;
    return f.response ? &f.response->body : nullptr;
}

HAR::Writer::Step HAR::Writer::resume(const Flow* flow, const TimeUp& timeUp) {
    if (failed_) return Step::failed;
    if (!pending()) return Step::done;
    for (std::size_t i = part_; i < parts_.size(); ++i) {
        Part& part = parts_[i];
        if (!part.mark || part.body == &part.held) continue;
        // The bytes the entry began with, or it would be a mix of two bodies.
        const Bytes* body = flow ? bodyOf(*flow, part.mark) : nullptr;
        if (!body || body->data() != part.data || body->size() != part.size) {
            failed_ = true;
            parts_.clear();
            return Step::failed;
        }
        part.body = body;
    }
    return pump(timeUp);
}

HAR::Writer::Step HAR::Writer::pump(const TimeUp& timeUp) {
    bool sliced = false; // one slice at least goes out each time, so that every call makes headway
    for (; part_ < parts_.size() && !failed_; ++part_, textDone_ = false, bodyAt_ = 0) {
        Part& part = parts_[part_];
        if (!textDone_) {
            put(part.text);
            if (part.mark) put("\"");
            textDone_ = true;
        }
        if (!part.mark) continue;
        const bool text = part.mark == requestText || part.mark == responseText;
        const std::string_view all = bytesView(*part.body);
        while (bodyAt_ < all.size() && !failed_) {
            if (sliced && timeUp && timeUp()) return Step::paused;
            std::size_t end = std::min(all.size(), bodyAt_ + bodySlice);
            if (text) {
                // Cut before a character's first byte; the text is valid UTF-8, so one is at most 3 bytes back.
                while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) --end;
                const std::string slice = dumped(Json(std::string(all.substr(bodyAt_, end - bodyAt_))));
                appendLeaf(piece_, std::string_view(slice).substr(1, slice.size() - 2));
            } else {
                const Bytes slice(all.begin() + std::ptrdiff_t(bodyAt_), all.begin() + std::ptrdiff_t(end));
                appendLeaf(piece_, base64(slice));
            }
            put({});
            bodyAt_ = end;
            sliced = true;
        }
        put("\"");
    }
    parts_.clear();
    return failed_ ? Step::failed : Step::done;
}

// Slices fall on the same bytes from any start a slice ended at, so the output is the same from a copy.
void HAR::Writer::detach() {
    for (std::size_t i = part_; i < parts_.size(); ++i) {
        Part& part = parts_[i];
        if (!part.mark || part.body == &part.held) continue;
        const std::size_t from = i == part_ ? bodyAt_ : 0;
        part.held.assign(part.body->begin() + std::ptrdiff_t(from), part.body->end());
        part.body = &part.held;
        if (i == part_) bodyAt_ = 0;
    }
}

bool HAR::Writer::finish() {
    if (failed_ || pending()) return false;
    put(entries_ == 0 ? "[]" : "\n    ]");
    put(tail_);
    flush();
    return !failed_;
}

void HAR::Writer::put(std::string_view s) {
    if (failed_) return;
    piece_ += s;
    if (piece_.size() >= pieceBytes) flush();
}

void HAR::Writer::flush() {
    if (failed_ || piece_.empty()) return;
    if (!sink_(piece_)) failed_ = true;
    piece_.clear();
}

// nlohmann's pretty form with an indent of 2, as dump(2) writes it, into the entry's parts: a body's mark
// ends a part, and its text is read from the flow as the parts are written.
void HAR::Writer::print(const Json& v, int indent) {
    std::string& out = parts_.back().text;
    switch (v.type()) {
    case Json::value_t::object: {
        if (v.empty()) return void(out += "{}");
        out += "{\n";
        std::size_t i = 0;
        for (const auto& [key, member] : v.items()) {
            parts_.back().text.append(std::size_t(indent + 2), ' ');
            appendLeaf(parts_.back().text, dumped(Json(key)));
            parts_.back().text += ": ";
            print(member, indent + 2);
            parts_.back().text += ++i < v.size() ? ",\n" : "\n";
        }
        parts_.back().text.append(std::size_t(indent), ' ');
        parts_.back().text += "}";
        return;
    }
    case Json::value_t::array: {
        if (v.empty()) return void(out += "[]");
        out += "[\n";
        std::size_t i = 0;
        for (const auto& element : v) {
            parts_.back().text.append(std::size_t(indent + 2), ' ');
            print(element, indent + 2);
            parts_.back().text += ++i < v.size() ? ",\n" : "\n";
        }
        parts_.back().text.append(std::size_t(indent), ' ');
        parts_.back().text += "]";
        return;
    }
    case Json::value_t::binary: // the body's string comes as the parts are written
        parts_.back().mark = std::uint8_t(v.get_binary().subtype());
        parts_.emplace_back();
        return;
    default:
        appendLeaf(out, dumped(v));
    }
}

std::string Curl::command(const Flow& f) {
    if (!f.request) return "curl " + literalUrlOptions(f.url) + shellQuoted(f.url);
    const ProxyRequest& r = *f.request;
    // "-X HEAD" would make curl wait for the body the headers announce; --head asks for headers alone.
    // With a body to send, curl refuses --head, so the method stays explicit there.
    const std::string method = r.method == "HEAD" && r.body.empty() ? "--head" : "-X " + shellQuoted(r.method);
    std::string out = "curl " + method + " " + literalUrlOptions(r.url) + shellQuoted(r.url);
    const auto hops = hopByHopNames(r.headers);
    for (const auto& h : r.headers) {
        const auto name = asciiLowercased(h.name);
        if (h.name.starts_with(':') || name == "host" || name == "content-length" || hops.contains(name)) continue;
        out += " -H " + shellQuoted(h.name + ": " + h.value);
    }
    if (r.body.empty()) return out;
    if (auto text = plainBody(r.body)) return out + " --data-raw " + shellQuoted(*text);
    // Bytes a shell word cannot hold travel as Base64 and are decoded into curl's standard input.
    return "printf %s '" + base64(r.body) + "' | base64 -d | " + out + " --data-binary @-";
}

std::string Fetch::command(const Flow& f) {
    if (!f.request) return "fetch(" + json(f.url) + ");";
    const ProxyRequest& r = *f.request;
    bool cookies = false;
    std::optional<std::string> referrer;
    std::vector<std::pair<std::string, std::string>> kept; // lowercased name, joined values
    const auto hops = hopByHopNames(r.headers);
    for (const auto& h : r.headers) {
        const auto name = asciiLowercased(h.name);
        if (name == "cookie") cookies = true;
        if (name == "referer") {
            referrer = h.value;
            continue;
        }
        if (name.starts_with(':') || name == "host" || name == "content-length" || hops.contains(name) ||
            name == "cookie")
            continue;
        const auto seen =
            std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == name; });
        if (seen != kept.end())
            seen->second += ", " + h.value;
        else
            kept.emplace_back(name, h.value);
    }

    std::vector<std::string> lines;
    const auto option = [&](std::string_view name, const std::string& value) {
        lines.push_back("  \"" + std::string(name) + "\": " + value);
    };
    std::string headers = "{}";
    if (!kept.empty()) {
        headers = "{ ";
        for (std::size_t i = 0; i < kept.size(); ++i)
            headers += (i ? ", " : "") + json(kept[i].first) + ": " + json(kept[i].second);
        headers += " }";
    }
    option("headers", headers);
    const auto method = asciiLowercased(r.method);
    if (!r.body.empty() && method != "get" && method != "head") {
        if (auto text = plainBody(r.body))
            option("body", json(*text));
        else
            option("body", "Uint8Array.from(atob(" + json(base64(r.body)) + "), c => c.charCodeAt(0))");
    }
    if (referrer) option("referrer", json(*referrer));
    option("method", json(r.method));
    option("credentials", cookies ? "\"include\"" : "\"omit\"");

    std::string out = "fetch(" + json(r.url) + ", {\n";
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? ",\n" : "") + lines[i];
    return out + "\n});";
}

std::string ProxyEnv::exports(std::int64_t port, std::string_view caPath, std::string_view bundlePath) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    const std::string bundle = shellQuoted(bundlePath);
    // Loopback stays direct, as the desktop's bypass list keeps it: local servers, and the engine itself.
    const std::string loopback = "localhost,127.0.0.1,::1";
    return "export HTTP_PROXY=" + proxy + " HTTPS_PROXY=" + proxy + " http_proxy=" + proxy +
           " https_proxy=" + proxy + " NO_PROXY=" + loopback + " no_proxy=" + loopback +
           " NODE_EXTRA_CA_CERTS=" + shellQuoted(caPath) +
           " SSL_CERT_FILE=" + bundle + " REQUESTS_CA_BUNDLE=" + bundle + " CURL_CA_BUNDLE=" + bundle;
}

} // namespace sweeply
