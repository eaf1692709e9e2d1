#pragma once
#include <optional>
#include <string>

#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"

namespace sweeply {

// One application installed on the machine, as the settings' pickers list it.
struct InstalledApp {
    std::optional<std::string> bundleID;
    std::string name;
    std::string path;

    bool operator==(const InstalledApp&) const = default;
    std::size_t hash() const;
};

void to_json(Json&, const InstalledApp&);
void from_json(const Json&, InstalledApp&);

} // namespace sweeply
