#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sweeply {

enum class ActivationPolicy { regular, accessory, prohibited };

// One running application as the desktop describes it, before it becomes a record of the model.
struct AppHandle {
    std::int32_t pid = 0;
    std::optional<std::string> bundleID; // the desktop entry's id without ".desktop"
    std::optional<std::string> localizedName;
    std::optional<std::string> bundlePath; // the application's own folder
    ActivationPolicy policy = ActivationPolicy::regular;

    bool operator==(const AppHandle&) const = default;
};

} // namespace sweeply
