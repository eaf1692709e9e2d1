#include "Capture/HarFile.hpp"

#include <string>

#include "Base/FileReplace.hpp"
#include "Capture/ProxyExport.hpp"

namespace sweeply {

bool writeFileReplacing(const std::filesystem::path& target, std::string_view bytes) {
    return replaceFile(target, bytes, 0600) == 0;
}

bool HAR::save(const std::filesystem::path& target, const std::vector<Flow>& flows, std::string_view version) {
    const std::string document = exportDocument(flows, version);
    if (document.empty()) return false;
    return writeFileReplacing(target, document);
}

} // namespace sweeply
