#pragma once
// The run log (runs.jsonl) and the closed-tab log (closed-tabs.jsonl): one record per line.
#include <optional>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Base/OptionalBox.hpp"
#include "Records/Actions.hpp"
#include "Records/Browser.hpp"
#include "Records/Modes.hpp"

namespace sweeply {

inline constexpr const char* runLogFile = "runs.jsonl";
inline constexpr const char* closedTabLogFile = "closed-tabs.jsonl";

// Results are "done", "needs you: …", "failed: …", "skipped: …", "would run" or "held";
// views and the engine sort them by these texts, so the flags compare exactly.
struct ActionResult {
    Action action;
    std::string result;
    OptionalBox<std::string> undo; // boxed: most results carry neither
    OptionalBox<std::string> note;

    bool done() const;
    bool needsAttention() const;
    bool notRun() const;
    bool cutShort() const;    // a disk cleanup stopped part-way
    bool pauseRanOut() const; // a disk cleanup stopped because a pause lasted too long

    bool operator==(const ActionResult&) const = default;
    std::size_t hash() const;
};

struct RunRecord {
    std::string id; // UUID, upper case
    Date at{};
    RunMode mode = RunMode::live;
    std::vector<ActionResult> actions;

    bool operator==(const RunRecord&) const = default;
    std::size_t hash() const;
};

struct ClosedTab {
    std::string id; // UUID, upper case
    Date at{};
    std::string browser;
    std::string url;
    std::string title;
    std::optional<BrowserProfile> profile;
    std::optional<std::string> group; // UUID shared by the tabs of one closed window

    bool operator==(const ClosedTab&) const = default;
    std::size_t hash() const;
};

void to_json(Json&, const ActionResult&);
void from_json(const Json&, ActionResult&);
void to_json(Json&, const RunRecord&);
void from_json(const Json&, RunRecord&);
void to_json(Json&, const ClosedTab&);
void from_json(const Json&, ClosedTab&);

} // namespace sweeply
