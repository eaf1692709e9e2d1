#pragma once
// The texts of a recorded run: its one-sentence summary (also the tray's last-run line and part of
// the Run now message), the per-kind phrases, and the status text of each result. No widgets here.
#include <optional>
#include <string>
#include <vector>

#include "Model/RunLog.hpp"

namespace sweeply {

namespace RunRow {

// "3 done, 1 need you", "Would quit 1 app, close 3 tabs", "Held: 2 items wait for Confirm" …; a held
// run that no longer waits (confirmed, discarded or replaced by a later hold) says so in the past.
std::string summary(const RunRecord&, bool heldWaits = true);
// One phrase per action kind present ("closed 2 windows"), in a fixed kind order, whatever the
// results' outcomes.
std::vector<std::string> phrases(const std::vector<ActionResult>&, bool past);
// A result or note as the history shows it: control characters and terminal colour codes out, and a
// failed tool's own output left to the tooltip ("pip: exit 1", not its error dump).
std::string shownOutcome(const std::string& text);
// A run's note on one line: as shownOutcome, and a tool that finished says so instead of quoting
// its output ("apt-get: finished"); the whole note goes to the tooltip.
std::string noteLine(const std::string& note);
// The detail line of a result: the action's reason, where a cleanup that ran says what it freed in
// place of the size it was planned with.
std::string reasonText(const ActionResult&);
// The status cell of a result; absent outside live runs.
std::optional<std::string> resultText(const ActionResult&, RunMode);
// The mode chip: the mode's raw value, capitalised.
std::string modeTitle(RunMode);
// The newest record that was a run, newest first as the engine keeps them: files the user moved to
// the Trash by hand are recorded too, but were no run. Null when there is none.
const RunRecord* latestRun(const std::vector<RunRecord>&);

} // namespace RunRow

} // namespace sweeply
