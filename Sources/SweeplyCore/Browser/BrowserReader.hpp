#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Shell.hpp"
#include "Records/Browser.hpp"

namespace sweeply::BrowserReader {

// Runs one script with a time-out in seconds; absent when the tool could not be started.
using Runner = std::function<std::optional<ShellResult>(const std::string& script, double timeout)>;

inline constexpr std::string_view safari = "com.apple.Safari";
inline constexpr std::string_view scriptTool = "/usr/bin/osascript";

// A value as a script string literal: backslashes doubled first, then quotes escaped, then enclosed.
std::string quote(std::string_view value);
// Removes white space and line breaks from both ends.
std::string trimmed(std::string_view text);

std::string readScript(const std::string& browser);
std::vector<BrowserTab> parse(std::string_view answer, const std::string& browser);
std::vector<BrowserWindow> parseWindows(std::string_view answer, const std::string& browser);

struct ReadResult {
    std::vector<BrowserTab> tabs;
    std::vector<BrowserWindow> windows;
    std::vector<std::string> denied; // browsers that refused scripting
};
ReadResult read(const std::set<std::string>& running, const std::vector<std::string>& enabled,
                const Runner& run);

// Absent for a tab of the Chrome family without a tab id made of digits only: nothing unquoted but digits
// ever reaches a script.
std::optional<std::string> showScript(const BrowserTab& tab);
std::optional<std::string> closeScript(const BrowserTab& tab, bool evenShown);
std::string closeWindowScript(const std::string& browser, std::int64_t windowID,
                              const std::vector<std::string>& urls);

// The script tool with "-e" and the script, no extra environment.
std::optional<ShellResult> runTool(const std::string& script, double timeout);
// The trimmed reply of a script that ended with status 0 within the time-out; absent otherwise.
std::optional<std::string> run(const std::string& script, double timeout, const Runner& runner = runTool);

} // namespace sweeply::BrowserReader
