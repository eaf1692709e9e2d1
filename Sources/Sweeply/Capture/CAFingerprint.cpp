#include "Capture/CAFingerprint.hpp"

#include <cstddef>
#include <fstream>
#include <iterator>

#include "Capture/CAFiles.hpp"
#include "Capture/CertificatesModule.hpp"

namespace sweeply::CAFingerprint {

std::string text(const Bytes& der) {
    // Without the certificates module there is no digest: an empty text, never a made-up one.
    const auto* certs = CertificatesModule::api();
    if (!certs) return {};
    const auto md = certs->sha256(der.data(), der.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < md.size(); ++i) {
        if (i > 0) out += i == md.size() / 2 ? '\n' : ' ';
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::optional<std::string> ofFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pem.size() > 1 << 20) return std::nullopt;
    const auto der = CAFiles::pemBody(pem);
    if (!der || der->empty()) return std::nullopt;
    const auto* certs = CertificatesModule::api();
    if (!certs) return std::nullopt;
    // Bytes that are not one whole certificate have no fingerprint worth comparing.
    if (certs->certificateLength(der->data(), der->size()) != der->size()) return std::nullopt;
    auto fingerprint = text(*der);
    if (fingerprint.empty()) return std::nullopt;
    return fingerprint;
}

} // namespace sweeply::CAFingerprint
