#pragma once
#include <string>
#include <vector>

#include "Base/Hash.hpp"

namespace sweeply {

// HTTPS decryption rules handed to the capture engine; `never` wins over `hosts`.
struct ProxyRules {
    std::vector<std::string> hosts;
    std::vector<std::string> never;

    bool operator==(const ProxyRules&) const = default;
    std::size_t hash() const { return hashFields(hosts, never); }
};

} // namespace sweeply
