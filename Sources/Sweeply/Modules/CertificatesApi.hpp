#pragma once
// The table of sweeply-certificates.so, as both sides see it: the capture authority's certificate
// parsed and digested with OpenSSL, and the QR code phones scan to fetch it. Start-up loads neither
// library; the module is loaded the first time a certificate is checked or a code drawn.
#include <cstddef>
#include <string_view>
#include <vector>

namespace sweeply {

struct CertificatesApi {
    // The length of the X.509 certificate the DER bytes begin with; 0 when they do not begin with one.
    std::size_t (*certificateLength)(const unsigned char* der, std::size_t size);
    // The bytes' SHA-256 digest.
    std::vector<unsigned char> (*sha256)(const unsigned char* data, std::size_t size);
    // The QR symbol of the bytes at error correction M: its width, the modules row by row in `dark`
    // (true is dark); 0 when they cannot be encoded.
    int (*qrModules)(std::string_view text, std::vector<bool>& dark);
};

inline constexpr const char* certificatesModuleFile = "sweeply-certificates.so";
inline constexpr const char* certificatesModuleEntry = "sweeply_certificates";

} // namespace sweeply
