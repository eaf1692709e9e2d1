#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"

namespace sweeply {

// HTTPS decryption rules handed to the capture engine; `never` wins over `hosts`.
// The lists are kept exactly as the user typed them; all normalisation happens when matching.
struct ProxyRules {
    std::vector<std::string> hosts;
    std::vector<std::string> never;

    // Whether HTTPS traffic to `host` is decrypted under these rules.
    bool decrypts(std::string_view host) const;
    // Whether `pattern` ("example.com", "*.example.com", an address) covers `host`.
    static bool matches(std::string_view pattern, std::string_view host);

    bool operator==(const ProxyRules&) const = default;
    std::size_t hash() const { return hashFields(hosts, never); }

  private:
    static std::string normal(std::string_view);
};
void to_json(Json&, const ProxyRules&);
void from_json(const Json&, ProxyRules&);

} // namespace sweeply
