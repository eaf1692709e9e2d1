#include "Capture/CAFingerprint.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

#include "Capture/CAFiles.hpp"

namespace sweeply::CAFingerprint {

std::string text(const Bytes& der) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(der.data(), der.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        if (i > 0) out += i == len / 2 ? '\n' : ' ';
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
    // Bytes that are not one whole certificate have no fingerprint worth comparing.
    const unsigned char* p = der->data();
    X509* cert = d2i_X509(nullptr, &p, long(der->size()));
    if (!cert) return std::nullopt;
    const bool whole = p == der->data() + der->size();
    X509_free(cert);
    if (!whole) return std::nullopt;
    return text(*der);
}

} // namespace sweeply::CAFingerprint
