#pragma once
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string_view>

namespace sweeply::PortProbe {

// Whether something accepts a TCP connection on 127.0.0.1 at port within one second; sends nothing.
bool portAnswers(std::int64_t port);

// Owners of the listening sockets in a /proc/net/tcp or /proc/net/tcp6 table that a connection to
// 127.0.0.1 at port could reach (bound to it, to any address, or to its IPv4-mapped form).
std::set<uid_t> listenerUids(std::string_view table, std::int64_t port);

// The watchdog's test: the port answers and every listener on it belongs to uid, so that another
// user cannot keep the system proxy pointed at a port of their own.
bool engineAnswers(std::int64_t port, uid_t uid);

} // namespace sweeply::PortProbe
