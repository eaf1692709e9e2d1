// Engine output lines are outside input: any bytes give an event or nothing, never a fault.
// Build with clang: cmake -DSWEEPLY_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++, then run ./fuzz_proxy_event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Capture/ProxyProtocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto event = sweeply::ProxyEvent::fromLine({reinterpret_cast<const char*>(data), size});
    if (event) (void)event->description();
    return 0;
}
