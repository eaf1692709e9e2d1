#pragma once
// The one line that reports a Run now: what the run did or would do, why it was held, what failed,
// or that another run was busy. Shared by the Overview pane and the tray popover.
#include <string>
#include <vector>

#include "Kit/ActionRunner.hpp"
#include "Model/RunLog.hpp"

namespace sweeply {

namespace RunNowMessage {

inline constexpr const char* busy = "A cleanup is running; try again in a moment.";

// `records`: what one Run now recorded, oldest first; `learningLeft`: seconds until learning mode
// ends, negative once it has. The outcome always carries a text.
ActionOutcome outcome(const std::vector<RunRecord>& records, double learningLeft);
// "a", "a and b", "a, b and c".
std::string andList(const std::vector<std::string>& items);

} // namespace RunNowMessage

} // namespace sweeply
