#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sweeply {

// One process, told apart from a later one with the same id by its start time.
struct ProcessMark {
    pid_t pid = 0;
    std::uint64_t start = 0; // clock ticks after boot, /proc/<pid>/stat field 22
    bool operator==(const ProcessMark&) const = default;
};

namespace EngineWatch {

// The start time in a /proc/<pid>/stat text, absent for a zombie or a text that does not parse.
std::optional<std::uint64_t> startTime(std::string_view procStat);
// The process as it runs now; absent when it is gone or a zombie.
std::optional<ProcessMark> mark(pid_t pid);
// Whether the marked process still runs.
bool stillRuns(const ProcessMark&);
// The capture engine the app at pid started: its child running the engine program (by file, not by
// name). Absent when it has none.
std::optional<ProcessMark> engineOf(pid_t app, const std::string& engineProgram);

} // namespace EngineWatch
} // namespace sweeply
