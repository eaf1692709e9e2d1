#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Base/Dates.hpp"

namespace sweeply {

// What one read of a process's status gives, for any user's process that can be seen at all.
struct ProcStat {
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;          // effective
    std::string name;               // repaired UTF-8; completed where the kernel cut it short
    std::optional<std::string> tty; // "pts/3", without "/dev/"
    std::int32_t session = 0;
    double cpu = 0;        // user + system seconds
    double childCpu = 0;   // user + system seconds of the children it waited for
    std::uint64_t rss = 0; // bytes
    std::optional<Date> started;

    bool operator==(const ProcStat&) const = default;
};

enum class TcpState { established, listening, other };

struct TcpSocket {
    TcpState state = TcpState::other;
    std::uint16_t port = 0; // local
    bool loopback = false;  // local address is a loopback address
    std::uint32_t uid = 0;  // of the process that made it

    bool operator==(const TcpSocket&) const = default;
};

// Every TCP socket of the machine by socket inode; read once per sample and shared by all processes.
using TcpTable = std::unordered_map<std::uint64_t, TcpSocket>;

// A connection no process holds: one that closed and that the machine still remembers (the side that
// closed first keeps it in TIME_WAIT for a minute), or one still being closed or made. Only its ports tell
// whose it was.
struct ClosedTcp {
    std::uint16_t port = 0; // local
    std::uint16_t peerPort = 0;
    bool peerLoopback = false; // the other end is on this machine, which remembers only one side of it
    bool operator==(const ClosedTcp&) const = default;
};

// How many remembered connections were made to each of `ports` (a listener's): the ones it closed carry
// its port as their own; a client on this machine that closed first carries it as the peer's.
std::int64_t closedConnections(const std::vector<std::uint16_t>& ports, const std::vector<ClosedTcp>&);

struct SocketSummary {
    std::vector<std::uint16_t> listen;  // distinct, ascending
    std::vector<std::uint16_t> exposed; // listening on a non-loopback address; distinct, ascending
    std::int64_t established = 0;

    bool operator==(const SocketSummary&) const = default;
};

// Joins a process's descriptor targets ("socket:[123]", paths …) to the machine's TCP table.
SocketSummary summarizeSockets(const std::vector<std::string>& descriptors, const TcpTable&);
SocketSummary summarizeSockets(const std::vector<std::uint64_t>& socketInodes, const TcpTable&);

// One process as a sample reads it. Only the stat is read for other users' processes.
struct ProcRead {
    ProcStat stat;
    std::string executable;                  // empty when it cannot be read
    std::optional<std::string> cwd;          // raw link target
    std::vector<std::uint64_t> socketInodes; // of the open descriptors, when asked for
    std::optional<std::string> cgroup;       // control group path, for any user's process
    bool operator==(const ProcRead&) const = default;
};

// A process's folder in the process table, and whose process it is. The kernel makes a new folder for
// each process, so while a pid's folder stays the same, so does the process that has it.
struct ProcFolder {
    std::uint32_t uid = 0;    // effective
    std::uint64_t inode = 0;
    std::int64_t changed = 0; // the folder's status change time, in nanoseconds
    bool operator==(const ProcFolder&) const = default;
};

// What reads of one process found that stays as it is while the process runs the same program: its
// completed name, executable and control group. A caller keeps one per pid between reads and hands it
// back; once two reads agree, later reads of the same process (same start time, user and short name)
// take them from here instead of reading them again. A process that just started may still change them
// (a launcher's script execs the real program, the desktop moves it into a group of its own).
struct ProcFacts {
    std::optional<Date> started;
    std::uint32_t uid = 0;
    std::string comm; // the kernel's short name
    std::string name;
    std::string executable;
    std::optional<std::string> cgroup;
    bool settled = false;
    std::optional<ProcFolder> folder; // as the last read found it
};

// The machine's processes. Implementations keep no state between calls and may be used from any thread.
class ProcessTable {
  public:
    virtual ~ProcessTable() = default;
    // Every process id greater than 0, ascending.
    virtual std::vector<std::int32_t> pids() const = 0;
    virtual std::optional<ProcStat> stat(std::int32_t pid) const = 0;
    // Empty when it cannot be read.
    virtual std::string executable(std::int32_t pid) const = 0;
    virtual std::optional<std::string> workingDirectory(std::int32_t pid) const = 0;
    // Targets of the open descriptors: absolute paths, "socket:[inode]", "pipe:[…]"; empty when unreadable.
    virtual std::vector<std::string> descriptors(std::int32_t pid) const = 0;
    // On a live machine through the kernel's socket diagnostics, else (or when those cannot be asked)
    // from the text tables net/tcp and net/tcp6.
    virtual TcpTable tcpSockets() const = 0;
    // tcpSockets() with, in the same read, the closed connections the machine remembers; none where the
    // table cannot tell.
    virtual TcpTable tcpSocketsAndClosed(std::vector<ClosedTcp>& closed) const;
    // Only the listening sockets of tcpSockets(): far cheaper to ask for on a machine with many connections.
    virtual TcpTable listeningTcpSockets() const;
    // The command line, program first; empty when it cannot be read (or the process is a kernel thread).
    virtual std::vector<std::string> arguments(std::int32_t /*pid*/) const { return {}; }
    // The value of one variable of the environment the process was started with; absent when it is not
    // set there or cannot be read (another user's process).
    virtual std::optional<std::string> environmentVariable(std::int32_t /*pid*/,
                                                           std::string_view /*name*/) const {
        return std::nullopt;
    }
    // The control group path; absent where the table cannot tell.
    virtual std::optional<std::string> controlGroup(std::int32_t /*pid*/) const { return std::nullopt; }
    // stat() and, for `owner`'s processes, executable(), workingDirectory() and — with `sockets` —
    // the socket inodes of descriptors(), in one go. Absent when the process cannot be read. `kept`, when
    // given, is this pid's facts from earlier reads: used where they still hold, and brought up to date.
    virtual std::optional<ProcRead> read(std::int32_t pid, std::uint32_t owner, bool sockets,
                                         ProcFacts* kept = nullptr) const;
    // Proportional set size in bytes: shared pages count once among the processes mapping them. Far dearer
    // than stat() (the kernel walks the whole address space), so asked only for the processes a figure
    // needs. Absent when unreadable.
    virtual std::optional<std::uint64_t> proportionalSize(std::int32_t /*pid*/) const { return std::nullopt; }
    // Far cheaper than any read: absent when the process is gone or the table cannot tell.
    virtual std::optional<ProcFolder> folder(std::int32_t /*pid*/) const { return std::nullopt; }
    // Unix seconds of the terminal device's last access; absent when it cannot be examined.
    virtual std::optional<std::int64_t> terminalLastUsed(const std::string& tty) const = 0;
};

// procRoot and devRoot are "/proc" and "/dev" on a live machine; tests give a fixture tree.
std::unique_ptr<ProcessTable> makeLinuxProcessTable(std::string procRoot = "/proc",
                                                    std::string devRoot = "/dev");

} // namespace sweeply
