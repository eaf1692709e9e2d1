#pragma once
// The sampler as the app builds it over this machine's /proc, with the user's desktop entries naming apps.
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "App/Sampler.hpp"
#include "DesktopEntries.hpp"

namespace sweeply::bench {

// `now`, when given, is the snapshots' clock.
inline Sampler liveSampler(std::function<Date()> now = {}) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    auto identity = std::make_shared<AppIdentity>(AppIdentity::load(home));
    return Sampler(makeLinuxProcessTable(), makeLinuxHostStats(),
                   {.bundleIdentifier = [identity](const std::string& exe) -> std::optional<std::string> {
                       if (const auto* e = identity->entryFor(exe)) return e->id;
                       return std::nullopt;
                   },
                    .now = std::move(now)});
}

} // namespace sweeply::bench
