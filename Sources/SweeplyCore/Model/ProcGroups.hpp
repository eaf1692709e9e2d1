#pragma once
#include <cstdint>
#include <vector>

#include "Base/Hash.hpp"
#include "Records/Process.hpp"

namespace sweeply {

// An app's own process (or a process of no app) with the helpers that run from inside its bundle.
struct ProcGroup {
    Proc main;
    std::vector<Proc> helpers; // largest rss first

    std::vector<std::int32_t> pids() const; // main first, then helpers in order
    std::uint64_t rss() const;              // main plus helpers

    bool operator==(const ProcGroup&) const = default;
    std::size_t hash() const;
};

namespace ProcGroups {
// Every process lands in exactly one group. A process belongs to the running app whose bundle
// path plus "/" is the longest prefix of its path; an app's own process is always a main.
// Groups come largest total rss first; ties keep the order of their mains in `procs`.
std::vector<ProcGroup> fold(const std::vector<Proc>& procs, const std::vector<RunningApp>& apps);
} // namespace ProcGroups

} // namespace sweeply
