#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Records/Snapshot.hpp"

namespace sweeply {

// One line of the "Always protected" section: why a group of processes is never touched.
struct ProtectedRow {
    enum class Kind { otherUsers, system, core, helpers, inUse, unknown };
    static constexpr std::array<Kind, 6> allCases{Kind::otherUsers, Kind::system, Kind::core,
                                                  Kind::helpers,    Kind::inUse,  Kind::unknown};

    Kind kind = Kind::core;
    std::int64_t count = 0;
    std::vector<std::string> examples; // at most 3 distinct names, most memory first

    bool operator==(const ProtectedRow&) const = default;
};

namespace ProtectedSummary {
// Rows in kind order; core and inUse always, the others only when they hold a process.
std::vector<ProtectedRow> rows(const Snapshot&);
// Whether the process is one the helpers row counts.
bool isHelper(const Proc&, const Snapshot&);
} // namespace ProtectedSummary

} // namespace sweeply
