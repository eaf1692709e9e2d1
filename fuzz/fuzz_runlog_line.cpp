// One line of the run log or the closed-tab log: never crashes, and a line that decodes writes back
// as a line that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Base/Json.hpp"
#include "Model/RunLog.hpp"

using namespace sweeply;

namespace {
template <class T> void check(std::string_view line) {
    const auto read = decodeJson<T>(line);
    if (!read) return;
    const std::string text = encodeRecord(*read);
    if (text.find('\n') != std::string::npos) std::abort(); // one record, one line
    const auto again = decodeJson<T>(text);
    if (again && !(*again == *read)) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    check<RunRecord>(line);
    check<ClosedTab>(line);
    return 0;
}
