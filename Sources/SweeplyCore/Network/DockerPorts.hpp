#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace sweeply {

namespace DockerPorts {

// Arguments after the container tool's path: one line per running container with its name,
// its compose project (empty when none) and its published ports, tab-separated.
inline const std::array<std::string_view, 3> args{
    "ps", "--format", "{{.Names}}\t{{.Label \"com.docker.compose.project\"}}\t{{.Ports}}"};

// Host port → "project · name" (or the name alone). Unreadable lines and mappings are skipped;
// a later mapping of the same host port wins.
std::map<std::uint16_t, std::string> parse(std::string_view output);

} // namespace DockerPorts
} // namespace sweeply
