#pragma once
// When a proportional size read earlier still stands for a process. A reading walks the process's whole
// address space (milliseconds for a large program), so it is kept until it is this old or the resident
// size moved by more than an eighth since. The sample and the sidebar's own figure go by the same rule.
#include <algorithm>
#include <cstdint>

namespace sweeply::proportionalSize {

inline constexpr double maxAge = 300; // seconds

constexpr bool residentHeld(std::uint64_t then, std::uint64_t now) {
    return std::max(then, now) - std::min(then, now) <= then / 8;
}

} // namespace sweeply::proportionalSize
