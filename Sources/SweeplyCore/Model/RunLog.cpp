#include "Model/RunLog.hpp"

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
    auto all = lines<RunRecord>(runLogFile);
    std::erase_if(all, [&](const RunRecord& r) { return r.at < since; });
    return all;
}

void Store::prune(Date before) const {
    rewriteLines<RunRecord>(runLogFile, [&](const RunRecord& r) { return r.at >= before; });
}

} // namespace sweeply
