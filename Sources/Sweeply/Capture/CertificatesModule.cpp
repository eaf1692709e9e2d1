#include "Capture/CertificatesModule.hpp"

#include <atomic>
#include <utility>

#include <QtGlobal>

#include "Kit/LazyModule.hpp"

namespace sweeply::CertificatesModule {

namespace {
std::atomic<const char*> file{certificatesModuleFile};
std::atomic<bool> reported{false};
} // namespace

const CertificatesApi* api(std::string* error) {
    std::string why;
    const auto* table = moduleApi<CertificatesApi>(file.load(), certificatesModuleEntry, &why);
    if (!table) {
        if (!reported.exchange(true)) qWarning("Sweeply: %s", why.c_str());
        if (error) *error = std::move(why);
    }
    return table;
}

void useFile(const char* name) {
    file.store(name);
}

} // namespace sweeply::CertificatesModule
