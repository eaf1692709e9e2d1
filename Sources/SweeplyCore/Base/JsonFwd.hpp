#pragma once
// Records declare their JSON form against this; the full reader lives in Base/Json.hpp.
#include <nlohmann/json_fwd.hpp>

namespace sweeply {
using Json = nlohmann::json;
// Outside documents shown to the user keep their members in document order.
using JsonDocument = nlohmann::ordered_json;
}
