#pragma once
// The certificate authority of the capture engine and the per-host leaf certificates it signs.
#include <openssl/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sweeply::proxy {

struct X509Free {
    void operator()(X509*) const;
};
struct PKeyFree {
    void operator()(EVP_PKEY*) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

class Authority {
  public:
    // A new authority: P-256 key, common name "Sweeply Proxy CA", valid ten years.
    static Authority create();
    // The pair the app stored; absent when the texts are not a certificate and its matching key.
    static std::optional<Authority> load(const std::string& certPEM, const std::string& keyPEM);

    std::string certPEM() const;
    std::string keyPEM() const; // only for the `ca` event; never logged

    // A leaf for `host` (name or address literal), made once per host and kept.
    // Thread-safe. Absent for a host that cannot stand in a certificate.
    struct Leaf {
        X509* cert;
        EVP_PKEY* key;
        X509* issuer;
    };
    std::optional<Leaf> leaf(const std::string& host);

    Authority(Authority&&) noexcept;
    ~Authority();

  private:
    Authority(X509Ptr cert, PKeyPtr key);
    X509Ptr cert_;
    PKeyPtr key_;
    PKeyPtr leafKey_; // one key for all leaves: making keys is the slow part
    std::unique_ptr<std::mutex> mutex_;
    std::map<std::string, X509Ptr> leaves_;
};

} // namespace sweeply::proxy
