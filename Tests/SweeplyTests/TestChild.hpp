#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sweeply::testing {

// A copy of this test program started in one of the child roles of TestChild.cpp ("sleep", "ignore-term",
// "x-close", "x-dialog", "x-tray"); returns once the child has set itself up. Reap it with reap().
struct Child {
    std::int32_t pid = 0;
};
std::optional<Child> spawnChild(const std::string& role,
                                const std::optional<std::string>& display = std::nullopt);
// Kills the child if still running and returns the signal that ended it (0 for a normal exit).
int reap(const Child&);

} // namespace sweeply::testing
