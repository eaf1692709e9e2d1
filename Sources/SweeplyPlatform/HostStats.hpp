#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Base/Dates.hpp"

namespace sweeply {

struct CpuTicks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;

    bool operator==(const CpuTicks&) const = default;
};

struct MemoryUse {
    std::uint64_t used = 0; // bytes
    std::uint64_t total = 0;

    bool operator==(const MemoryUse&) const = default;
};

struct VolumeSpace {
    std::int64_t free = 0; // bytes available to the user
    std::int64_t total = 0;

    bool operator==(const VolumeSpace&) const = default;
};

// Whole-machine counters. Implementations may be used from any thread; failed reads give zeros.
class HostStats {
  public:
    virtual ~HostStats() = default;
    // 1 normal, 2 warning, 4 critical; 0 when the machine does not say.
    virtual std::int64_t pressure() const = 0;
    virtual MemoryUse memory() const = 0;
    // Cumulative ticks of all processors since boot.
    virtual CpuTicks cpuTicks() const = 0;
    virtual std::optional<VolumeSpace> volume(const std::string& path) const = 0;
    // Whole seconds; the same for the life of the process. The epoch when it cannot be read.
    virtual Date bootTime() const = 0;
    // Identifies the login session this program runs in.
    virtual std::int32_t session() const = 0;
};

std::unique_ptr<HostStats> makeLinuxHostStats(std::string procRoot = "/proc");

} // namespace sweeply
