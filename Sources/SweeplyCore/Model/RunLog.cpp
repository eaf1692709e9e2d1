#include "Model/RunLog.hpp"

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
            if (auto v = decodeJson<RunRecord>(line); v && v->at >= since) out.push_back(std::move(*v));
        });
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
        auto v = decodeJson<RunRecord>(line);
        if (!v || v->at < before) return false;
        if (out) {
            *out += encode(*v);
            *out += '\n';
        }
        return true;
    });
}

} // namespace sweeply
