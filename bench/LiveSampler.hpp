#pragma once
// The sampler as the app builds it over this machine's /proc, with the user's desktop entries naming apps.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "App/Sampler.hpp"
#include "DesktopEntries.hpp"

namespace sweeply::bench {

inline Sampler liveSampler() {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    auto identity = std::make_shared<AppIdentity>(AppIdentity::load(home));
    return Sampler(makeLinuxProcessTable(), makeLinuxHostStats(),
                   {.bundleIdentifier = [identity](const std::string& exe) -> std::optional<std::string> {
                       if (const auto* e = identity->entryFor(exe)) return e->id;
                       return std::nullopt;
                   }});
}

} // namespace sweeply::bench
