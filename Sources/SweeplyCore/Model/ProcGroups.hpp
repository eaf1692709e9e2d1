#pragma once
#include <cstdint>
#include <vector>

#include "Base/Hash.hpp"
#include "Records/Process.hpp"

namespace sweeply {

// An app's own process (or a process of no app) with its helpers: the processes that run from inside its
// bundle or that it started.
struct ProcGroup {
    Proc main;
    std::vector<Proc> helpers; // largest rss first

    std::vector<std::int32_t> pids() const; // main first, then helpers in order
    std::uint64_t rss() const;              // main plus helpers
    // The same with shared memory counted once: each process's proportional size where it was read.
    std::uint64_t memory() const;

    bool operator==(const ProcGroup&) const = default;
    std::size_t hash() const;
};

namespace ProcGroups {
// Every process lands in exactly one group. A process belongs to the running app whose bundle
// path plus "/" is the longest prefix of its path; else, like its parent, to the nearest running app
// it descends from, unless the line passes a shell a terminal started (what runs there is the user's).
// An app's own process is always a main.
// Groups come largest total rss first; ties keep the order of their mains in `procs`.
std::vector<ProcGroup> fold(const std::vector<Proc>& procs, const std::vector<RunningApp>& apps);
// The same, taking the processes over instead of copying them.
std::vector<ProcGroup> fold(std::vector<Proc>&& procs, const std::vector<RunningApp>& apps);
// Whether each process (by index in `procs`) is in a running app's group, the app's own included, as fold
// would place it; without copying any process.
std::vector<bool> withApps(const std::vector<Proc>& procs, const std::vector<RunningApp>& apps);
} // namespace ProcGroups

} // namespace sweeply
