// Settings from an arbitrary config.json: never crashes, and whatever it reads writes back and reads
// again as the same settings without needing repair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Base/Json.hpp"
#include "Model/Config.hpp"

using namespace sweeply;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = Config::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) return 0;
    Config c = *read;
    c.learningUntil = *parseIso(isoString(c.learningUntil)); // files keep whole seconds
    const auto again = Config::decode(encodeRecord(c));
    if (!again || again->decodeIssues || !(*again == c)) std::abort();
    return 0;
}
