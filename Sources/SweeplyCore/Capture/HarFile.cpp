#include "Capture/HarFile.hpp"

#include <string>
#include <string_view>

#include "Base/FileReplace.hpp"
#include "Capture/ProxyExport.hpp"

namespace sweeply {

bool writeFileReplacing(const std::filesystem::path& target, std::string_view bytes) {
    return replaceFile(target, bytes, 0600) == 0;
}

bool HAR::save(const std::filesystem::path& target, const std::vector<Flow>& flows, std::string_view version) {
    ReplacingFile file(target, 0600);
    Writer writer([&file](std::string_view piece) { return file.write(piece); }, version);
    for (const auto& f : flows)
        if (!writer.add(f)) return false;
    return writer.finish() && file.commit() == 0;
}

} // namespace sweeply
