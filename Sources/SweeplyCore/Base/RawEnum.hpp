#pragma once
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace sweeply {

// Enums with text raw values specialise EnumNames with their cases in declared order;
// toRaw, parseRaw and allCases then work for all of them alike.
template <class E> struct EnumNames;

template <class E>
concept RawEnum = requires {
    EnumNames<E>::values;
};

template <RawEnum E> constexpr std::string_view toRaw(E e) {
    for (const auto& [v, raw] : EnumNames<E>::values)
        if (v == e) return raw;
    return {};
}

template <RawEnum E> constexpr std::optional<E> parseRaw(std::string_view raw) {
    for (const auto& [v, r] : EnumNames<E>::values)
        if (r == raw) return v;
    return std::nullopt;
}

template <RawEnum E> constexpr auto allCases() {
    std::array<E, EnumNames<E>::values.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = EnumNames<E>::values[i].first;
    return out;
}

} // namespace sweeply
