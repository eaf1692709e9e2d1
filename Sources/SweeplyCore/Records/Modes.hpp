#pragma once
#include <optional>
#include <string_view>

#include "Base/RawEnum.hpp"

namespace sweeply {

// How a run was carried out; stored in every run record.
enum class RunMode { live, learning, cancelled, paused, held };
template <> struct EnumNames<RunMode> {
    static constexpr std::array values{
        std::pair{RunMode::live, std::string_view("live")},
        std::pair{RunMode::learning, std::string_view("learning")},
        std::pair{RunMode::cancelled, std::string_view("cancelled")},
        std::pair{RunMode::paused, std::string_view("paused")},
        std::pair{RunMode::held, std::string_view("held")},
    };
};
inline std::optional<RunMode> parseRunMode(std::string_view raw) {
    return parseRaw<RunMode>(raw);
}

// Which allowlist an entry goes to. Never stored.
enum class KeepKind { app, process, site, path };

} // namespace sweeply
