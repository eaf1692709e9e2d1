#pragma once
// The capture authority's SHA-256 fingerprint, for the user to compare on a phone with what the phone
// downloaded over plain HTTP before trusting it.
#include <optional>
#include <string>

#include "Capture/ProxyProtocol.hpp"

namespace sweeply::CAFingerprint {

// The SHA-256 of the certificate's DER bytes as 32 upper-case hex pairs separated by spaces, with a
// line feed in place of the space after the 16th pair, as phones show it. Empty when the certificates
// module cannot be loaded.
std::string text(const Bytes& der);

// The fingerprint of the certificate in the PEM file; absent when the file does not hold exactly one,
// or when the certificates module cannot be loaded.
std::optional<std::string> ofFile(const std::string& path);

} // namespace sweeply::CAFingerprint
