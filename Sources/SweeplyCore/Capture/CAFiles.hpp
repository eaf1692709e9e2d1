#pragma once
// The file forms of the capture certificate authority: the stored pair, the PEM bundle for terminal
// tools, and the strict reading of a PEM certificate.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "Capture/ProxyProtocol.hpp"

namespace sweeply {

// The authority's certificate and private key as PEM texts, exactly as the engine made them.
struct CAPair {
    std::string certPEM;
    std::string keyPEM; // never written into any text form but the stored pair

    bool operator==(const CAPair&) const = default;
};
// Shows the certificate's size only: a test failure or a log never carries the key.
std::ostream& operator<<(std::ostream&, const CAPair&);

namespace CAFiles {

// {"cert":…,"key":…}
std::string encodePair(const CAPair&);
// Both members must be texts; other members are ignored. Absent for anything else.
std::optional<CAPair> decodePair(std::string_view);

// The certificate, a line feed when it lacks a final one, then the system's root certificates.
std::string bundle(std::string_view certPEM, std::string_view roots);

// Padded Base64 with nothing outside its alphabet (a carriage return included); absent otherwise.
std::optional<Bytes> base64Strict(std::string_view);
// The bytes of a PEM text: its non-empty lines but the "-----" ones, joined and read as strict Base64.
// A CRLF file therefore reads as nothing.
std::optional<Bytes> pemBody(std::string_view);

} // namespace CAFiles
} // namespace sweeply
