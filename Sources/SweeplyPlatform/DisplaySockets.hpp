#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace sweeply {

// Socket inodes of /proc/net/unix that listen on a display: an X display socket
// (/tmp/.X11-unix/X<n>, also in the abstract namespace) or a Wayland socket in `runtimeDir`.
std::set<std::uint64_t> displaySocketInodes(std::string_view netUnix, const std::string& runtimeDir);

// The processes under `procRoot` ("/proc" on a live machine) holding one of those sockets: the display
// servers, found by what they do whatever they are called. Processes whose descriptors cannot be read
// (other users') are left out.
std::set<std::int32_t> displayListeners(const std::string& procRoot, const std::string& runtimeDir);

} // namespace sweeply
