#pragma once
// Reading that never rejects the settings for a bad value: a missing key takes its default, an
// unreadable one its fallback, a number out of range is clamped, and anything replaced, dropped or
// clamped marks `issues`. Include only from .cpp files.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Json.hpp"

namespace sweeply::lenient {

struct Reader {
    const Json& object;
    bool issues = false;

    const Json* find(const char* key) const {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    template <class T> T clamp(T v, T lo, T hi) {
        const T out = v < lo ? lo : (v > hi ? hi : v);
        if (out != v) issues = true;
        return out;
    }

    double number(const char* key, double fallback, double lo, double hi) {
        const Json* v = find(key);
        if (!v) return fallback;
        if (!v->is_number() || !std::isfinite(v->get<double>())) {
            issues = true;
            return fallback;
        }
        return clamp(v->get<double>(), lo, hi);
    }

    std::int64_t integer(const char* key, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
        const Json* v = find(key);
        if (!v) return fallback;
        try {
            return clamp(jsonio::dec<std::int64_t>(*v), lo, hi);
        } catch (const JsonDecodeError&) {
            issues = true;
            return fallback;
        }
    }

    bool boolean(const char* key, bool fallback) {
        const Json* v = find(key);
        if (!v) return fallback;
        if (!v->is_boolean()) {
            issues = true;
            return fallback;
        }
        return v->get<bool>();
    }

    // An array keeps its texts in order and drops the rest; anything else is unreadable.
    std::vector<std::string> strings(const char* key, std::vector<std::string> absent,
                                     std::vector<std::string> unreadable) {
        const Json* v = find(key);
        if (!v) return absent;
        if (!v->is_array()) {
            issues = true;
            return unreadable;
        }
        std::vector<std::string> out;
        out.reserve(v->size());
        for (const auto& e : *v) {
            if (e.is_string())
                out.push_back(e.get<std::string>());
            else
                issues = true;
        }
        return out;
    }

    std::vector<std::string> strings(const char* key) { return strings(key, {}, {}); }
};

} // namespace sweeply::lenient
