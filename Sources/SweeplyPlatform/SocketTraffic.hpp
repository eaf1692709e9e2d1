#pragma once
#include <optional>
#include <vector>

#include "Network/NetStat.hpp"

namespace sweeply {

// Per-process sockets with their byte counters, the records the traffic tool's parser yields:
// TCP sockets from the kernel's socket diagnostics with their tcp_info byte counts and state,
// UDP sockets without bytes, joined to processes by socket inode through /proc/<pid>/fd.
// Sockets of processes whose descriptors cannot be read are left out. Absent when the kernel
// cannot be asked at all.
namespace SocketTraffic {
std::optional<std::vector<NetProc>> sample();
// Every process with a listening TCP socket, of any user, with all its sockets and its uid. Listening
// sockets of processes whose descriptors cannot be read (other users') are still listed: one entry per
// owning user, with pid 0 and the account's name. Absent when the kernel cannot be asked.
std::optional<std::vector<NetProc>> listeners();
} // namespace SocketTraffic

} // namespace sweeply
