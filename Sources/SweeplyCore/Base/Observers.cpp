#include "Base/Observers.hpp"

#include <algorithm>

namespace sweeply {

Observers::Token Observers::observe(std::string field, std::function<void()> onChange) {
    const Token t = next_++;
    entries_.push_back({t, std::move(field), std::move(onChange)});
    return t;
}

void Observers::remove(Token t) {
    std::erase_if(entries_, [t](const Entry& e) { return e.token == t; });
}

void Observers::notify(std::string_view field) const {
    // A callback may add or remove observers; work from a copy.
    const auto entries = entries_;
    for (const auto& e : entries)
        if ((e.field.empty() || e.field == field) && e.onChange) e.onChange();
}

} // namespace sweeply
