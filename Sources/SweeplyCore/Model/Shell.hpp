#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

// Variable name to value; when given to Shell::run it replaces the whole inherited environment.
using Environment = std::map<std::string, std::string>;

struct ShellResult {
    std::int32_t status = 0; // exit status, the signal's number for a tool ended by one, -1 after a time-out
    std::string out;         // last 1,000,000 bytes of standard output as UTF-8, invalid bytes replaced
    std::string err;         // the same for standard error
    bool timedOut = false;

    bool operator==(const ShellResult&) const = default;
};

// Collects one output stream. Holds a suffix of what was received, trimmed in steps so that appending
// stays cheap: never more than 2,000,000 bytes after an append.
class ShellSink {
  public:
    void append(std::string_view data);
    // The last 1,000,000 bytes decoded as UTF-8; a character cut at the window's start becomes U+FFFD.
    std::string text() const;

  private:
    mutable std::mutex lock_;
    std::string bytes_;
};

namespace Shell {

// Runs command[0] (a path, never searched for and never given to a shell) with the other entries as its
// arguments, standard input from /dev/null and both outputs collected. After `timeout` seconds the tool and
// every process it started get SIGTERM, 2 s later SIGKILL; the call returns within the time-out plus 6 s.
// Absent when the command line is empty or the tool cannot be started.
std::optional<ShellResult> run(const std::vector<std::string>& command, const std::optional<Environment>& env,
                               double timeout);

// Children, their children and so on, depth first in discovery order, without `root` itself.
std::vector<std::int32_t> descendants(std::int32_t root);

} // namespace Shell
} // namespace sweeply
