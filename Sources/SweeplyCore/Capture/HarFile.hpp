#pragma once
// Saving an export where the user chose: the new file takes the old one's place only once it is
// whole, so a failed save never leaves a cut-off file or destroys the one that was there.
#include <filesystem>
#include <string_view>
#include <vector>

#include "Capture/FlowLog.hpp"

namespace sweeply {

// Writes a temporary file (mode 0600: captured headers hold cookies and tokens) beside `target`,
// flushes it and renames it over `target`. False, with the temporary removed and `target` as it
// was, when any step fails.
bool writeFileReplacing(const std::filesystem::path& target, std::string_view bytes);

namespace HAR {
// The flows' HAR document written to `target`; false when there is no document or it cannot be written.
bool save(const std::filesystem::path& target, const std::vector<Flow>&, std::string_view version);
} // namespace HAR

} // namespace sweeply
