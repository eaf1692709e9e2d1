#pragma once
// The certificates module (Modules/CertificatesApi.hpp) as the capture code reaches it.
#include <string>

#include "Modules/CertificatesApi.hpp"

namespace sweeply::CertificatesModule {

// The module's table, loaded on first use; null when it cannot be, with `error` (when given) saying
// why and naming the module. The first failure is also written to standard error, since some callers
// (the fingerprint, the QR code) have no message of their own to show.
const CertificatesApi* api(std::string* error = nullptr);

// Points the loader at another file name from now on: tests see the features without the module.
// Not thread-safe against concurrent api() calls.
void useFile(const char* file);

} // namespace sweeply::CertificatesModule
