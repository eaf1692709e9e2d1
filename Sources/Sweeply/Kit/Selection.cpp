#include "Kit/Selection.hpp"

namespace sweeply {

std::string plural(std::int64_t count, const std::string& singular, const std::optional<std::string>& pluralNoun) {
    std::string noun = count == 1 ? singular : pluralNoun ? *pluralNoun : singular + "s";
    return std::to_string(count) + " " + noun;
}

std::optional<BulkBarState> firstBulkBar(const std::vector<std::optional<BulkBarState>>& published) {
    for (const auto& p : published)
        if (p) return p;
    return std::nullopt;
}

} // namespace sweeply
