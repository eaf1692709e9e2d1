#include "Model/RunLog.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Model/Store.hpp"

namespace sweeply {
using namespace jsonio;

namespace {

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string uuidFrom(const Json& j) {
    if (!j.is_string()) fail("expected a UUID");
    auto id = parseUuid(j.get_ref<const std::string&>());
    if (!id) fail("bad UUID");
    return *id;
}

std::string reqUuid(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) fail(std::string("missing key ") + key);
    return uuidFrom(*it);
}

std::optional<std::string> optUuid(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    return uuidFrom(*it);
}

// The run's own time, read off a line as the store writes it — keys sorted, so the record ends
// `"at":"DATE","id":"UUID","mode":"MODE"}` — without decoding the actions before it. Absent for a line
// of any other shape, which is then decoded in full.
std::optional<Date> runLineDate(std::string_view line) {
    constexpr std::string_view at = "\"at\":\"", id = "\",\"id\":\"", mode = "\",\"mode\":\"";
    if (!line.starts_with("{\"actions\":[")) return std::nullopt;
    const auto key = line.rfind(at);
    if (key == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(key + at.size());
    const auto dateEnd = rest.find('"');
    if (dateEnd == std::string_view::npos) return std::nullopt;
    const std::string_view date = rest.substr(0, dateEnd);
    rest.remove_prefix(dateEnd);
    if (!rest.starts_with(id) || rest.size() < id.size() + 36) return std::nullopt;
    rest.remove_prefix(id.size() + 36);
    if (!rest.starts_with(mode)) return std::nullopt;
    rest.remove_prefix(mode.size());
    const auto modeEnd = rest.find('"');
    if (modeEnd == std::string_view::npos || rest.substr(modeEnd) != "\"}") return std::nullopt;
    for (const char c : rest.substr(0, modeEnd))
        if (c < 'a' || c > 'z') return std::nullopt;
    return parseIso(date);
}

// A closed tab's time, read off a line as the store writes it — keys sorted, so the record starts
// `{"at":"DATE","browser":"` and ends with its address, `","url":"…"}` — without decoding it. Absent for a
// line of any other shape, which is then decoded in full.
std::optional<Date> closedTabLineDate(std::string_view line) {
    constexpr std::string_view at = "{\"at\":\"", browser = "\",\"browser\":\"", url = "\",\"url\":\"";
    if (!line.starts_with(at) || !line.ends_with("\"}")) return std::nullopt;
    // The closing quote must not be escaped: a line cut inside its address is no record.
    std::size_t slashes = 0;
    for (auto i = line.size() - 2; i > 0 && line[i - 1] == '\\'; --i) ++slashes;
    if (slashes % 2) return std::nullopt;
    line.remove_prefix(at.size());
    const auto dateEnd = line.find('"');
    if (dateEnd == std::string_view::npos || line.compare(dateEnd, browser.size(), browser) != 0 ||
        line.find(url, dateEnd) == std::string_view::npos)
        return std::nullopt;
    return parseIso(line.substr(0, dateEnd));
}

// Reads a run-log line in the form the store writes it — compact, keys it knows, strings without
// \u escapes, whole numbers — straight into the record, without building a document first. It gives
// up on anything else (absent), and the general decoder then judges the line, so what it reads is
// always what that decoder would give.
class RunLineReader {
  public:
    explicit RunLineReader(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

    std::optional<RunRecord> read() {
        try {
            RunRecord r;
            object<4>(
                [&](std::string_view key) {
                    if (key == "actions")
                        return list(r.actions, [&](ActionResult& a) { actionResult(a); }), 0;
                    if (key == "at") return r.at = date(), 1;
                    if (key == "id") return r.id = uuid(), 2;
                    if (key == "mode") return r.mode = raw<RunMode>(), 3;
                    giveUp();
                },
                0b1111);
            if (p_ != end_) giveUp();
            return r;
        } catch (const GiveUp&) {
            return std::nullopt;
        }
    }

  private:
    struct GiveUp {};
    [[noreturn]] static void giveUp() { throw GiveUp{}; }

    const char* p_;
    const char* end_;

    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    void expect(char c) {
        if (peek() != c) giveUp();
        ++p_;
    }
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // An object of up to N known keys: `field` reads a key's value and returns the key's number. A
    // key twice, or one of `required` missing, gives up.
    template <int N, class F> void object(F&& field, unsigned required) {
        static_assert(N <= 32);
        unsigned seen = 0;
        expect('{');
        if (peek() == '}') {
            ++p_;
        } else {
            for (;;) {
                const std::string_view key = plainText();
                expect(':');
                const unsigned bit = 1u << field(key);
                if (seen & bit) giveUp();
                seen |= bit;
                if (peek() != ',') break;
                ++p_;
            }
            expect('}');
        }
        if ((seen & required) != required) giveUp();
    }

    template <class T, class F> void list(std::vector<T>& out, F&& element) {
        expect('[');
        if (peek() == ']') {
            ++p_;
            return;
        }
        for (;;) {
            element(out.emplace_back());
            if (peek() != ',') break;
            ++p_;
        }
        expect(']');
    }

    // The length of the well-formed UTF-8 sequence at p_, 0 when there is none.
    std::size_t utf8Length() const {
        const auto byte = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
        const unsigned char c = byte(0);
        std::size_t len = 0;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        if (len == 0 || static_cast<std::size_t>(end_ - p_) < len) return 0;
        for (std::size_t k = 1; k < len; ++k)
            if ((byte(static_cast<std::ptrdiff_t>(k)) & 0xC0) != 0x80) return 0;
        const unsigned char c1 = byte(1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
            return 0;
        return len;
    }

    void text(std::string& out) {
        expect('"');
        for (;;) {
            const char* run = p_;
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, p_);
            if (p_ == end_) giveUp();
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c >= 0x80) {
                const std::size_t len = utf8Length();
                if (len == 0) giveUp();
                out.append(p_, len);
                p_ += len;
                continue;
            }
            if (c < 0x20 || end_ - p_ < 2) giveUp();
            char e = p_[1];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                break;
            case 'b':
                e = '\b';
                break;
            case 'f':
                e = '\f';
                break;
            case 'n':
                e = '\n';
                break;
            case 'r':
                e = '\r';
                break;
            case 't':
                e = '\t';
                break;
            default:
                giveUp(); // \u and anything unknown
            }
            out.push_back(e);
            p_ += 2;
        }
    }
    bool null() { return literal("null"); }
    template <class Optional> void optText(Optional& out) {
        if (!null()) text(out.emplace());
    }

    template <class T> T integer() {
        const bool negative = peek() == '-';
        if (negative) ++p_;
        const char* digits = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        const char next = peek();
        if (p_ == digits || (*digits == '0' && p_ - digits > 1) || next == '.' || next == 'e' || next == 'E')
            giveUp();
        std::uint64_t magnitude = 0;
        if (std::from_chars(digits, p_, magnitude).ec != std::errc()) giveUp();
        if (negative) {
            if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max())) giveUp();
            const auto v = -static_cast<std::int64_t>(magnitude);
            if (!std::in_range<T>(v)) giveUp();
            return static_cast<T>(v);
        }
        if (!std::in_range<T>(magnitude)) giveUp();
        return static_cast<T>(magnitude);
    }
    bool boolean() {
        if (literal("true")) return true;
        if (literal("false")) return false;
        giveUp();
    }
    // A string of plain ASCII, read in place: the dates, ids and raw values the store writes are such.
    std::string_view plainText() {
        expect('"');
        const char* start = p_;
        while (p_ < end_ && *p_ != '"') {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '\\' || c < 0x20 || c >= 0x80) giveUp();
            ++p_;
        }
        expect('"');
        return {start, static_cast<std::size_t>(p_ - start - 1)};
    }
    Date date() {
        const auto d = parseIso(plainText());
        if (!d) giveUp();
        return *d;
    }
    std::string uuid() {
        auto id = parseUuid(plainText());
        if (!id) giveUp();
        return std::move(*id);
    }
    template <class E> E raw() {
        const auto e = parseRaw<E>(plainText());
        if (!e) giveUp();
        return *e;
    }

    void profile(BrowserProfile& p) {
        object<2>(
            [&](std::string_view key) {
                if (key == "directory") return text(p.directory), 0;
                if (key == "name") return text(p.name), 1;
                giveUp();
            },
            0b11);
    }

    void tab(BrowserTab& t) {
        object<9>(
            [&](std::string_view key) {
                if (key == "browser") return text(t.browser), 0;
                if (key == "windowID") return t.windowID = integer<std::int64_t>(), 1;
                if (key == "tabID") return optText(t.tabID), 2;
                if (key == "index") return t.index = integer<std::int64_t>(), 3;
                if (key == "url") return text(t.url), 4;
                if (key == "title") return text(t.title), 5;
                if (key == "active") return t.active = boolean(), 6;
                if (key == "front") return t.front = !null() && boolean(), 7;
                if (key == "profile") {
                    if (!null()) profile(t.profile.emplace());
                    return 8;
                }
                giveUp();
            },
            0b1111011);
    }

    void action(Action& a) {
        object<13>(
            [&](std::string_view key) {
                if (key == "rule") return a.rule = raw<Rule>(), 0;
                if (key == "kind") return a.kind = raw<ActionKind>(), 1;
                if (key == "pid") return a.pid = integer<std::int32_t>(), 2;
                if (key == "windowID") {
                    if (!null()) a.windowID = integer<std::uint32_t>();
                    return 3;
                }
                if (key == "target") return text(a.target), 4;
                if (key == "reason") return text(a.reason), 5;
                if (key == "memory") return a.memory = integer<std::uint64_t>(), 6;
                if (key == "path") return optText(a.path), 7;
                if (key == "started") {
                    if (!null()) a.started = date();
                    return 8;
                }
                if (key == "tty") return optText(a.tty), 9;
                if (key == "tab") {
                    if (!null()) tab(a.tab.emplace());
                    return 10;
                }
                if (key == "closeShown") {
                    if (!null()) a.closeShown = boolean();
                    return 11;
                }
                if (key == "quitNow") {
                    if (!null()) a.quitNow = boolean();
                    return 12;
                }
                giveUp(); // the rarer fields (disk jobs, window tabs, idle bounds) take the general way
            },
            0b1110111);
    }

    void actionResult(ActionResult& r) {
        object<4>(
            [&](std::string_view key) {
                if (key == "action") return action(r.action), 0;
                if (key == "result") return text(r.result), 1;
                if (key == "undo") return optText(r.undo), 2;
                if (key == "note") return optText(r.note), 3;
                giveUp();
            },
            0b11);
    }
};

// One line of the run log; absent when it is no record.
std::optional<RunRecord> decodeRunLine(std::string_view line) {
    if (auto r = RunLineReader(line).read()) return r;
    return decodeJson<RunRecord>(line);
}

} // namespace

bool ActionResult::done() const {
    return result == "done";
}
bool ActionResult::needsAttention() const {
    return startsWith(result, "needs you") || startsWith(result, "failed");
}
bool ActionResult::notRun() const {
    return result == "skipped: stopped";
}
bool ActionResult::cutShort() const {
    return done() && note && startsWith(*note, "stopped");
}
bool ActionResult::pauseRanOut() const {
    return note && endsWith(*note, "pause ran out");
}

std::size_t ActionResult::hash() const {
    return hashFields(action, result, undo, note);
}
std::size_t RunRecord::hash() const {
    return hashFields(id, at, mode, actions);
}
std::size_t ClosedTab::hash() const {
    return hashFields(id, at, browser, url, title, profile, group);
}

void to_json(Json& j, const ActionResult& r) {
    j = Json::object();
    put(j, "action", r.action);
    put(j, "result", r.result);
    put(j, "undo", r.undo);
    put(j, "note", r.note);
}

void from_json(const Json& j, ActionResult& r) {
    r = ActionResult{.action = req<Action>(j, "action"),
                     .result = req<std::string>(j, "result"),
                     .undo = opt<std::string>(j, "undo"),
                     .note = opt<std::string>(j, "note")};
}

void to_json(Json& j, const RunRecord& r) {
    j = Json::object();
    put(j, "id", r.id);
    put(j, "at", r.at);
    put(j, "mode", r.mode);
    put(j, "actions", r.actions);
}

void from_json(const Json& j, RunRecord& r) {
    r = RunRecord{.id = reqUuid(j, "id"),
                  .at = req<Date>(j, "at"),
                  .mode = req<RunMode>(j, "mode"),
                  .actions = req<std::vector<ActionResult>>(j, "actions")};
}

void to_json(Json& j, const ClosedTab& t) {
    j = Json::object();
    put(j, "id", t.id);
    put(j, "at", t.at);
    put(j, "browser", t.browser);
    put(j, "url", t.url);
    put(j, "title", t.title);
    put(j, "profile", t.profile);
    put(j, "group", t.group);
}

void from_json(const Json& j, ClosedTab& t) {
    t = ClosedTab{.id = reqUuid(j, "id"),
                  .at = req<Date>(j, "at"),
                  .browser = req<std::string>(j, "browser"),
                  .url = req<std::string>(j, "url"),
                  .title = req<std::string>(j, "title"),
                  .profile = opt<BrowserProfile>(j, "profile"),
                  .group = optUuid(j, "group")};
}

void Store::append(const RunRecord& run) const {
    appendLines(std::vector<RunRecord>{run}, runLogFile);
}

std::vector<RunRecord> Store::runs(Date since) const {
    // Runs are appended in time order; reading starts a day before `since` so that a clock set back
    // a little loses nothing.
    const Date floor = addSeconds(since, -86400);
    std::vector<RunRecord> out;
    streamLinesAfterLast(
        runLogFile,
        [&](std::string_view line) {
            const auto at = runLineDate(line);
            return at && *at < floor;
        },
        [&](std::string_view line) {
            if (const auto at = runLineDate(line); at && *at < since) return;
            if (auto v = decodeRunLine(line); v && v->at >= since) out.push_back(std::move(*v));
        },
        maxRecentRuns, maxRecentBytes);
    return out;
}

// A line whose time can be read is judged by it and kept as it stands; only others are decoded.
void Store::prune(Date before) const {
    rewriteDropping(runLogFile, [&](std::string_view line, std::string* out) {
        if (const auto at = runLineDate(line)) {
            if (*at < before) return false;
            if (out) {
                out->append(line);
                out->push_back('\n');
            }
            return true;
        }
        auto v = decodeRunLine(line);
        if (!v || v->at < before) return false;
        if (out) {
            *out += encode(*v);
            *out += '\n';
        }
        return true;
    });
}

std::vector<ClosedTab> Store::closedTabs() const {
    std::vector<ClosedTab> out;
    streamLinesAfterLast(
        closedTabLogFile, [](std::string_view) { return false; },
        [&](std::string_view line) {
            if (auto v = decodeJson<ClosedTab>(line)) out.push_back(std::move(*v));
        },
        maxRecentClosedTabs, maxRecentClosedTabBytes);
    return out;
}

// As the run log's prune: a line whose time can be read is judged by it and kept as it stands.
void Store::pruneClosedTabs(Date before) const {
    rewriteDropping(closedTabLogFile, [&](std::string_view line, std::string* out) {
        if (const auto at = closedTabLineDate(line)) {
            if (*at < before) return false;
            if (out) {
                out->append(line);
                out->push_back('\n');
            }
            return true;
        }
        auto v = decodeJson<ClosedTab>(line);
        if (!v || v->at < before) return false;
        if (out) {
            *out += encode(*v);
            *out += '\n';
        }
        return true;
    });
}

} // namespace sweeply
