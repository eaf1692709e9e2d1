#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Capture/ProxyCAStoring.hpp"

namespace sweeply {

struct ProxyCASetup {
    std::filesystem::path dir;       // the data directory
    std::shared_ptr<MainQueue> main; // where save() completes
    std::string home;                // whose NSS database is trusted
    // The system's root certificates as PEM blocks; empty when there are none. The distribution's
    // bundle when not given. Called off the main thread.
    std::function<std::string()> roots;
    std::string certutil = "/usr/bin/certutil";
    std::filesystem::path nssdb; // <home>/.pki/nssdb when empty
    std::string configHome;      // $XDG_CONFIG_HOME; <home>/.config when empty
    // The folders of Firefox's profiles; both of firefoxProfileRoots when empty.
    std::vector<std::filesystem::path> firefoxProfiles;
};

// The capture authority in the data directory: the pair in keys/proxy-ca.json (0600 in a 0700 folder,
// replaced atomically, never logged), the certificate in proxy-ca.pem and, for terminal tools,
// proxy-ca-bundle.pem with the system's roots after it. Trust means the certificate is in the user's own
// NSS database (Chromium reads it) and in the database of every Firefox profile, changed with certutil
// only when the user asks; the system's store is never touched.
class KeychainProxyCA final : public ProxyCAStoring {
  public:
    static constexpr const char* caFile = "proxy-ca.pem";
    static constexpr const char* bundleFile = "proxy-ca-bundle.pem";
    static constexpr const char* keysFolder = "keys";
    static constexpr const char* pairFile = "proxy-ca.json";

    explicit KeychainProxyCA(ProxyCASetup);

    CALoad load() override;
    void save(std::string certPEM, std::string keyPEM, Saved done) override;
    bool isTrusted() override;
    std::size_t firefoxStores() override { return firefoxDatabases().size(); }
    std::optional<CAFailure> trust() override;
    std::optional<CAFailure> remove() override;
    std::string caPath() const override;
    std::string bundlePath() const override;

    // The certificate of proxy-ca.pem (DER), when that file holds one in strict PEM and the certificates
    // module, which checks it, can be loaded.
    std::optional<Bytes> certificate() const;
    // The name the certificate has in the NSS database: one per certificate. Empty without the
    // certificates module, which certificate() has needed first.
    static std::string nickname(const Bytes& der);
    // The distribution's bundle of trusted roots; empty when none can be read.
    static std::string systemRoots();

  private:
    // certificate(), with why the certificates module that checks it could not be loaded.
    std::optional<Bytes> certificate(std::string* moduleError) const;
    std::filesystem::path pairPath() const;
    bool certutilUsable() const;
    bool databaseExists() const;
    // The Firefox profiles' databases: every profile folder that has a cert9.db, below a root or named
    // by its profiles.ini.
    std::vector<std::filesystem::path> firefoxDatabases() const;
    bool holds(const std::filesystem::path& db, const std::string& nick) const;

    ProxyCASetup setup_;
};

} // namespace sweeply
