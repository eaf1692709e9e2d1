#pragma once
// Which local process holds the other end of a loopback connection, found through procfs.
#include <cstdint>
#include <optional>
#include <string>

namespace sweeply::proxy {

// `clientPort`/`serverPort` as seen by the engine's accepted IPv4 socket on 127.0.0.0/8 (host byte order
// addresses). Absent when no process of ours can be seen holding it.
std::optional<std::int32_t> socketOwnerPid(std::uint32_t clientAddr, std::uint16_t clientPort,
                                           std::uint32_t serverAddr, std::uint16_t serverPort,
                                           const std::string& procRoot = "/proc");

} // namespace sweeply::proxy
