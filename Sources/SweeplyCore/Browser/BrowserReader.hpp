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

namespace sweeply {
class BrowserBridge;
}

namespace sweeply::BrowserReader {

// The requests below are JSON objects that the browser's extension carries out; they keep the names of
// scripts because a runner hands them to the browser the way a script tool would.
// Runs one request with a time-out in seconds; absent when it could not be sent at all.
using Runner = std::function<std::optional<ShellResult>(const std::string& script, double timeout)>;

// The error text of a browser whose extension is not connected: it reads like a browser that refused.
inline constexpr std::string_view notConnected = "the browser's extension is not connected";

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

// Absent for a tab without a tab id made of digits only: tabs are addressed by the browser's own number.
std::optional<std::string> showScript(const BrowserTab& tab);
std::optional<std::string> closeScript(const BrowserTab& tab, bool evenShown);
std::string closeWindowScript(const std::string& browser, std::int64_t windowID,
                              const std::vector<std::string>& urls);

// Sends a request to the browser it names through the bridge and waits for the answer: status 0 with the
// answer text; status 1 with `notConnected` when no extension of that browser is connected; a time-out
// when none answered in time (its host or the browser went away included). Not a request: absent.
std::optional<ShellResult> bridgeRunner(BrowserBridge& bridge, const std::string& script, double timeout);
// The runner through the app's bridge.
std::optional<ShellResult> runTool(const std::string& script, double timeout);
// The trimmed reply of a script that ended with status 0 within the time-out; absent otherwise.
std::optional<std::string> run(const std::string& script, double timeout, const Runner& runner = runTool);

} // namespace sweeply::BrowserReader
