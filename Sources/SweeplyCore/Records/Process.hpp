#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Base/RawEnum.hpp"

namespace sweeply {

struct Proc {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;
    std::string name;
    std::string path;               // empty when it could not be read
    std::optional<std::string> tty; // "ttys003", "pts/3": without "/dev/"
    double cpu = 0;                 // user + system seconds since start: a running total
    // User + system seconds of the children it waited for, a running total: a script's or a make's work is
    // done in children that come and go between samples.
    double childCpu = 0;
    std::uint64_t rss = 0;
    std::vector<std::uint16_t> listenPorts; // distinct, ascending
    std::int64_t established = 0;
    std::optional<std::string> bundleID;
    std::optional<Date> started;
    std::optional<std::string> cwd;
    std::optional<std::int32_t> responsible;
    std::optional<std::vector<std::uint16_t>> exposedPorts;
    std::optional<std::string> cgroup; // "/user.slice/…/app.slice/x.scope": tells services from programs
    // Connections to its listening ports that closed within the last minute (the machine still remembers
    // them): a server of short requests is rarely seen with one open.
    std::optional<std::int64_t> recentlyClosed;
    // Proportional set size: read only for the processes of running apps, whose totals would otherwise
    // count memory their processes share once per process.
    std::optional<std::uint64_t> pss;
    // The session id: a double fork keeps it, setsid starts a new one (0: led from outside this pid
    // namespace).
    std::optional<std::int32_t> session;

    bool operator==(const Proc&) const = default;
    std::size_t hash() const;
};

enum class AppPolicy { regular, accessory, background };
template <> struct EnumNames<AppPolicy> {
    static constexpr std::array values{std::pair{AppPolicy::regular, std::string_view("regular")},
                                       std::pair{AppPolicy::accessory, std::string_view("accessory")},
                                       std::pair{AppPolicy::background, std::string_view("background")}};
};
inline std::optional<AppPolicy> parseAppPolicy(std::string_view raw) {
    return parseRaw<AppPolicy>(raw);
}

struct RunningApp {
    std::int32_t pid = 0;
    std::optional<std::string> bundleID;
    std::string name = "?";
    std::optional<std::string> bundlePath;
    AppPolicy policy = AppPolicy::regular;

    bool operator==(const RunningApp&) const = default;
    std::size_t hash() const;
};

// No coordinate space of its own: each holder says whether y grows down (windows) or up (displays).
struct ScreenFrame {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    // Snaps edges, not sizes, so frames whose edges lie within half a point round alike.
    ScreenFrame rounded() const;

    bool operator==(const ScreenFrame&) const = default;
    std::size_t hash() const;
};

struct WindowInfo {
    std::uint32_t id = 0; // the window server's number
    std::int32_t pid = 0;
    std::string app = "?";
    std::string title;
    bool axSeen = false;
    std::optional<ScreenFrame> frame; // y grows down

    bool operator==(const WindowInfo&) const = default;
    std::size_t hash() const;
};

struct Health {
    std::int64_t pressure = 0; // 1 normal, 2 warning, 4 critical, 0 unknown
    std::uint64_t memUsed = 0;
    std::uint64_t memTotal = 0;
    double cpu = 0; // busy share since the previous reading, 0…1
    std::int64_t diskFree = 0;
    std::int64_t diskTotal = 0;

    bool operator==(const Health&) const = default;
    std::size_t hash() const;
};

void to_json(Json&, const Proc&);
void from_json(const Json&, Proc&);
void to_json(Json&, const RunningApp&);
void from_json(const Json&, RunningApp&);
void to_json(Json&, const ScreenFrame&);
void from_json(const Json&, ScreenFrame&);
void to_json(Json&, const WindowInfo&);
void from_json(const Json&, WindowInfo&);
void to_json(Json&, const Health&);
void from_json(const Json&, Health&);

} // namespace sweeply
