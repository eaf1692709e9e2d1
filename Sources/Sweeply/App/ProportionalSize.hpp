#pragma once
// When a proportional size read earlier still stands for a process. A reading walks the process's whole
// address space (milliseconds for a large program), so it is kept until it is this old or the resident
// size moved by more than an eighth since. The sample and the sidebar's own figure go by the same rule,
// but the sidebar renews its few processes' readings sooner: their proportional size also moves while the
// resident one stays (other programs mapping the same libraries come and go), and a few walks a minute
// cost nothing beside the sample's hundreds.
#include <algorithm>
#include <cstdint>

namespace sweeply::proportionalSize {

inline constexpr double maxAge = 300;   // seconds
inline constexpr double ownMaxAge = 60; // the sidebar's figure of the app's own processes

constexpr bool residentHeld(std::uint64_t then, std::uint64_t now) {
    return std::max(then, now) - std::min(then, now) <= then / 8;
}

} // namespace sweeply::proportionalSize
