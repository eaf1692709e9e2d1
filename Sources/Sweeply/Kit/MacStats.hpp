#pragma once
// Whole-machine figures for the sidebar (CPU load, memory, GPU, die temperature) and the app's own
// use, with the short texts that show them. Every figure is optional: one that cannot be read shows "—".
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLocale;

namespace sweeply {

struct MacStats {
    std::optional<double> cpu;    // 0…1, busy share of all processors since the previous stored reading
    std::optional<double> memory; // 0…1
    std::optional<double> gpu;    // 0…1
    std::optional<double> tempC;
    std::optional<double> selfCPU; // percent of one core
    std::optional<std::uint64_t> selfMemory; // PSS, with the processes the app started

    bool operator==(const MacStats&) const = default;

    static std::string percent(std::optional<double>);
    static std::string tempText(std::optional<double> celsius, const QLocale&);
    static std::optional<std::string> spokenTemp(std::optional<double> celsius, const QLocale&);
    static std::string selfText(std::optional<double> cpu, std::optional<std::uint64_t> memory);
    static std::string versionText(const std::optional<std::string>& shortVersion,
                                   const std::optional<std::string>& build);
    // Average of the readings whose name contains "tdie" in any case.
    static std::optional<double> dieTemperature(const std::vector<std::pair<std::string, double>>& readings);
};

} // namespace sweeply
