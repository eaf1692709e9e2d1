#include <cstdlib>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>

#include "HostStats.hpp"
#include "linux/FileText.hpp"
#include "linux/ProcFs.hpp"

namespace sweeply {

namespace {

class LinuxHostStats final : public HostStats {
  public:
    explicit LinuxHostStats(std::string procRoot) : proc_(std::move(procRoot)) {}

    std::int64_t pressure() const override {
        auto t = procfs::readText(proc_ + "/pressure/memory");
        return t ? procfs::parsePressure(*t) : 0;
    }

    MemoryUse memory() const override {
        auto t = procfs::readText(proc_ + "/meminfo");
        auto m = t ? procfs::parseMeminfo(*t) : std::nullopt;
        return m.value_or(MemoryUse{});
    }

    CpuTicks cpuTicks() const override {
        auto t = procfs::readText(proc_ + "/stat");
        auto c = t ? procfs::parseCpuTicks(*t) : std::nullopt;
        return c.value_or(CpuTicks{});
    }

    std::optional<VolumeSpace> volume(const std::string& path) const override {
        struct ::statvfs v {};
        if (::statvfs(path.c_str(), &v) != 0) return std::nullopt;
        // The blocks reserved for root are neither used nor free for the user, as df shows them: the
        // total is what the user has used plus what is still available to them.
        const auto used = v.f_blocks >= v.f_bfree ? v.f_blocks - v.f_bfree : 0;
        return VolumeSpace{.free = std::int64_t(v.f_bavail * v.f_frsize),
                           .total = std::int64_t((used + v.f_bavail) * v.f_frsize)};
    }

    Date bootTime() const override {
        std::call_once(bootOnce_, [&] {
            auto t = procfs::readText(proc_ + "/stat");
            auto b = t ? procfs::parseBootTime(*t) : std::nullopt;
            boot_ = Date(std::chrono::seconds(b.value_or(0)));
        });
        return boot_;
    }

    std::int32_t session() const override {
        // The process session would change with every terminal Sweeply is started from.
        const auto text = procfs::readText(proc_ + "/self/sessionid");
        return procfs::loginSession(text ? std::optional<std::string_view>(*text) : std::nullopt,
                                    std::getenv("XDG_SESSION_ID"));
    }

  private:
    std::string proc_;
    mutable std::once_flag bootOnce_;
    mutable Date boot_{};
};

} // namespace

std::unique_ptr<HostStats> makeLinuxHostStats(std::string procRoot) {
    return std::make_unique<LinuxHostStats>(std::move(procRoot));
}

} // namespace sweeply
