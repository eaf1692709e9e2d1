// Saved settings and the network-services file are property lists read from disk: any bytes give a
// value or nothing, never a fault, and whatever is read and can be written again reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Base/PropertyList.hpp"
#include "Capture/ProxySettings.hpp"

using namespace sweeply;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = plist::decode(data, size);
    (void)ProxySettings::decode(std::vector<std::uint8_t>(data, data + size));
    if (!value) return 0;
    if (const auto binary = plist::encodeBinary(*value))
        if (!plist::decode(binary->data(), binary->size())) std::abort();
    if (const auto xml = plist::encodeXml(*value))
        if (!plist::decode(xml->data(), xml->size())) std::abort();
    return 0;
}
