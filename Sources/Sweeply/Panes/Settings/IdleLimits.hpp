#pragma once
// The pure half of the idle-limits editor: its rows, the labels of their choices, and the custom
// amount the user types.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Config.hpp"

namespace sweeply {

namespace IdleLimits {

struct Row {
    std::string label;
    Limits::Field field;
};
// The eight rows, top to bottom; the last label carries the CPU share as a whole percentage.
std::vector<Row> rows(const Limits&);
// The CPU share as a whole percentage, halves away from zero: 0.125 gives 13.
std::int64_t percent(double share);

// A picker choice: its seconds and text. The custom entry follows the values.
struct Choice {
    double seconds;
    std::string text;
};
std::vector<Choice> choices(Limits::Field, double current);
inline constexpr double customTag = -1;

// The limits after a choice of v seconds for one field, kept within a minute and a week.
Limits with(Limits, Limits::Field, double seconds);

} // namespace IdleLimits

namespace CustomDuration {

struct Split {
    std::int64_t amount;
    double unit; // 60, 3600 or 86400 seconds
    bool operator==(const Split&) const = default;
};
// The largest whole unit a value is made of; otherwise minutes, rounded, at least 1.
Split split(double seconds);

struct Unit {
    std::string name;
    double seconds;
};
std::vector<Unit> units();

// The typed amount: trimmed of spaces and tabs, an optional sign and ASCII digits, above zero.
std::optional<std::int64_t> typed(std::string_view text);
// What "Set" writes: amount times unit, kept within a minute and a week.
double value(std::int64_t amount, double unit);

} // namespace CustomDuration

} // namespace sweeply
