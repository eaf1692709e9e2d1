// The capture certificate's OpenSSL and QR-code work, loaded by the app when first needed.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <qrencode.h>

#include <climits>
#include <memory>

#include "Modules/CertificatesApi.hpp"

namespace {

std::size_t certificateLength(const unsigned char* der, std::size_t size) {
    if (!der || size == 0 || size > std::size_t(LONG_MAX)) return 0;
    const unsigned char* p = der;
    X509* cert = d2i_X509(nullptr, &p, long(size));
    if (!cert) return 0;
    X509_free(cert);
    return std::size_t(p - der);
}

std::vector<unsigned char> sha256(const unsigned char* data, std::size_t size) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr) != 1) return {};
    return {md, md + len};
}

int qrModules(std::string_view text, std::vector<bool>& dark) {
    dark.clear();
    if (text.size() > std::size_t(INT_MAX)) return 0;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return 0;
    const auto n = std::size_t(code->width) * std::size_t(code->width);
    dark.resize(n);
    // Bit 0 of each byte is the module's colour; the others describe its role in the symbol.
    for (std::size_t i = 0; i < n; ++i) dark[i] = (code->data[i] & 1) != 0;
    return code->width;
}

const sweeply::CertificatesApi api{&certificateLength, &sha256, &qrModules};

} // namespace

extern "C" __attribute__((visibility("default"))) const sweeply::CertificatesApi* sweeply_certificates() {
    return &api;
}
