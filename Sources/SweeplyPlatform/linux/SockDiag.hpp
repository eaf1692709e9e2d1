#pragma once
#include <cstdint>
#include <functional>

struct inet_diag_msg;
struct rtattr;

namespace sweeply::sockdiag {

// One record of a dump: the socket and its attributes (`length` bytes from `attributes`).
using InetRecord = std::function<void(const inet_diag_msg&, const rtattr* attributes, int length)>;

// Dumps the inet sockets of one family and protocol in the given states (a bit per TCP state) through
// the kernel's socket diagnostics, asking for the extensions in `extensions` (INET_DIAG_* bits). False
// when the kernel could not be asked or the dump ended in an error.
bool dumpInet(int family, int protocol, std::uint32_t states, std::uint8_t extensions, const InetRecord& each);

} // namespace sweeply::sockdiag
