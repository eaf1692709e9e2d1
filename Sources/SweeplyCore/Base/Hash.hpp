#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sweeply {

// Records expose `std::size_t hash() const`, built with hashCombine over their fields in order.
template <class T>
concept HashableRecord = requires(const T& t) {
    { t.hash() } -> std::convertible_to<std::size_t>;
};

template <class T> std::size_t hashOf(const T& v);

inline void hashMix(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T> void hashCombine(std::size_t& seed, const T& v) {
    hashMix(seed, hashOf(v));
}

template <class... T> std::size_t hashFields(const T&... v) {
    std::size_t seed = 0;
    (hashCombine(seed, v), ...);
    return seed;
}

template <class T> std::size_t hashOf(const T& v) {
    if constexpr (HashableRecord<T>) {
        return v.hash();
    } else if constexpr (std::is_enum_v<T>) {
        return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (requires {
                             typename T::clock;
                             typename T::duration;
                         }) {
        return std::hash<typename T::rep>{}(v.time_since_epoch().count());
    } else if constexpr (requires {
                             v.has_value();
                             *v;
                         }) {
        std::size_t seed = v.has_value() ? 1 : 0;
        if (v) hashCombine(seed, *v);
        return seed;
    } else if constexpr (requires {
                             v.first;
                             v.second;
                         }) {
        return hashFields(v.first, v.second);
    } else if constexpr (requires {
                             v.begin();
                             v.end();
                             v.size();
                         } &&
                         !std::is_same_v<T, std::string>) {
        std::size_t seed = v.size();
        for (const auto& e : v) hashCombine(seed, e);
        return seed;
    } else {
        return std::hash<T>{}(v);
    }
}

} // namespace sweeply

template <sweeply::HashableRecord T> struct std::hash<T> {
    std::size_t operator()(const T& v) const noexcept { return v.hash(); }
};
