#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Base/Hash.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

// Where a process runs and what started it, for the origin lines of the panes.
struct ProcOrigin {
    std::optional<std::string> folder;     // "~/…" inside home
    std::optional<std::string> folderPath; // as sampled
    std::optional<std::string> by;         // "started by X"

    static ProcOrigin of(const Proc&, const Snapshot&, const std::string& home);
    // The regular app a process belongs to: itself, its responsible app, or up its parent chain.
    static std::optional<std::int32_t> hostApp(const Proc&, const Snapshot&);
    static std::optional<std::string> name(std::int32_t pid, const Snapshot&);

    bool operator==(const ProcOrigin&) const = default;
    std::size_t hash() const { return hashFields(folder, folderPath, by); }
};

} // namespace sweeply
