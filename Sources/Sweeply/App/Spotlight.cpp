#include "App/Spotlight.hpp"

namespace sweeply::Spotlight {

std::vector<Suggestion> files(std::int64_t, const std::string&) {
    return {};
}

} // namespace sweeply::Spotlight
