#pragma once
// Parsers of procfs texts. Each takes the whole file's text and never throws: malformed input gives absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HostStats.hpp"
#include "ProcessTable.hpp"

namespace sweeply::procfs {

// The fields of /proc/<pid>/stat that the probes use.
struct StatFields {
    std::string name; // raw bytes between the first "(" and the last ")"
    std::int32_t ppid = 0;
    std::int32_t session = 0;
    std::uint32_t ttyNr = 0;
    std::uint64_t utime = 0, stime = 0; // clock ticks
    std::uint64_t cutime = 0, cstime = 0; // clock ticks of the children it waited for
    std::uint64_t startTicks = 0;       // clock ticks after boot
    std::int64_t rssPages = 0;

    bool operator==(const StatFields&) const = default;
};

std::optional<StatFields> parseStat(std::string_view);
// Effective user id from the "Uid:" line of /proc/<pid>/status.
std::optional<std::uint32_t> parseEffectiveUid(std::string_view);
// The process's control group in the unified hierarchy ("0::" line), else systemd's own v1 hierarchy
// ("name=systemd:"); absent when neither is there or the path is empty.
std::optional<std::string> parseCgroup(std::string_view);
// The arguments of a /proc/<pid>/cmdline text, split at its NULs.
std::vector<std::string> splitArguments(std::string_view cmdline);
// The kernel keeps 15 bytes of a name: a name of that length that begins the last component of the
// executable or of the command line's first word is completed from it (executable first).
std::string fullName(std::string comm, std::string_view executable, std::string_view cmdline);
// The program's path from the target of /proc/<pid>/exe, without the " (deleted)" the kernel adds once
// the file was replaced on disk (an upgrade while it runs): the path the user knows and lists.
std::string executablePath(std::string linkTarget);
// Name of a terminal device number as found in /dev ("pts/3", "tty2", "ttyS0"); absent for 0 or unknown.
std::optional<std::string> ttyName(std::uint32_t ttyNr);

// Adds the sockets of /proc/net/tcp (v6 false) or /proc/net/tcp6 (v6 true) to the table, and the
// connections no process holds (TIME_WAIT and the like, which have no inode) to `closed` when given.
void parseTcp(std::string_view, bool v6, TcpTable&, std::vector<ClosedTcp>* closed = nullptr);
// Loopback test of a local address as printed there: 8 hex digits (IPv4) or 32 (IPv6), host byte order words.
bool loopbackHex(std::string_view);
// The same test of an address as the kernel holds it: 4 bytes (IPv4) or 16 (IPv6), network order.
bool loopbackBytes(const unsigned char* address, bool v6);
// "socket:[123]" -> 123.
std::optional<std::uint64_t> socketInode(std::string_view linkTarget);

// From /proc/stat: the aggregate "cpu" line and the boot time.
std::optional<CpuTicks> parseCpuTicks(std::string_view);
std::optional<std::int64_t> parseBootTime(std::string_view);
// MemTotal − MemAvailable and MemTotal, in bytes.
std::optional<MemoryUse> parseMeminfo(std::string_view);
// The "Pss:" line of smaps_rollup, in bytes: each shared page counted once among the processes that map it.
std::optional<std::uint64_t> parsePss(std::string_view);
// /proc/pressure/memory: full avg10 ≥ 10 → 4, some avg10 ≥ 10 → 2, else 1; unreadable → 0.
std::int64_t parsePressure(std::string_view);
// The login session: the audit session of /proc/self/sessionid, else the session manager's
// XDG_SESSION_ID (a non-numeric id is folded to a stable positive number); 0 when there is none.
std::int32_t loginSession(std::optional<std::string_view> sessionid, const char* xdgSessionID);

} // namespace sweeply::procfs
