#pragma once
// The JSON conventions every file and record of Sweeply follows. Include only from .cpp files;
// headers declare their JSON functions with JsonFwd.hpp.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/OptionalBox.hpp"

#include "Base/Dates.hpp"
#include "Base/JsonNesting.hpp"
#include "Base/RawEnum.hpp"

namespace sweeply {

using Json = nlohmann::json;

// A missing or mistyped required key, an unknown raw value, a bad date: the record does not decode.
struct JsonDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A value JSON cannot carry (NaN, an infinity).
struct JsonEncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Replaces every invalid UTF-8 sequence with U+FFFD; outside text passes through this on the way in.
std::string validUtf8(std::string_view);

// Compact, keys sorted, "/" written as "\/". Throws JsonEncodeError on a non-finite number.
std::string encodeJson(const Json&);
// Absent when the text is not one JSON document or nests deeper than maxJsonNesting, with the
// reason in `error` when given.
std::optional<Json> parseJson(std::string_view, std::string* error = nullptr);

namespace jsonio {

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsSet : std::false_type {};
template <class T> struct IsSet<std::set<T>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T> struct IsStringMap<std::map<std::string, T>> : std::true_type {};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// ---- writing ----

template <class T> Json enc(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return Json(v);
    } else if constexpr (Integer<T>) {
        if constexpr (std::is_signed_v<T>)
            return Json(static_cast<std::int64_t>(v));
        else
            return Json(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v)) throw JsonEncodeError("number not representable in JSON");
        return Json(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return Json(v);
    } else if constexpr (std::is_same_v<T, Date>) {
        return Json(isoString(v));
    } else if constexpr (RawEnum<T>) {
        return Json(std::string(toRaw(v)));
    } else if constexpr (IsVector<T>::value || IsSet<T>::value) {
        Json a = Json::array();
        for (const auto& e : v) a.push_back(enc(e));
        return a;
    } else if constexpr (IsStringMap<T>::value) {
        Json o = Json::object();
        for (const auto& [k, e] : v) o[k] = enc(e);
        return o;
    } else {
        Json j;
        to_json(j, v);
        return j;
    }
}

template <class T> void put(Json& o, const char* key, const T& v) {
    o[key] = enc(v);
}
template <class T> void put(Json& o, const char* key, const std::optional<T>& v) {
    if (v) o[key] = enc(*v);
}
template <class T> void put(Json& o, const char* key, const OptionalBox<T>& v) {
    if (v) o[key] = enc(*v);
}

// Maps keyed by 32-bit numbers are flat arrays alternating key and value.
template <class K, class V> Json encFlat(const std::map<K, V>& m) {
    Json a = Json::array();
    for (const auto& [k, v] : m) {
        a.push_back(enc(k));
        a.push_back(enc(v));
    }
    return a;
}

// ---- reading ----

// The one checked conversion of a JSON number to an integer type: absent unless the value is a whole
// number T holds (3.0 reads as 3). Converting a real number out of range, such as 7.67e70 in a peer's
// window id, is undefined behaviour, so every number read from outside passes through here.
template <Integer T> std::optional<T> integerOf(const Json& j) {
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (!std::in_range<T>(v)) return std::nullopt;
        return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        if (!std::in_range<T>(v)) return std::nullopt;
        return static_cast<T>(v);
    }
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) ||
            d < static_cast<double>(std::numeric_limits<T>::min()) ||
            d >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0)
            return std::nullopt;
        return static_cast<T>(d);
    }
    return std::nullopt;
}

// The integer at `key` of an object; absent when `o` is no object, the key is missing or its value is
// no whole number T holds.
template <Integer T> std::optional<T> integerAt(const Json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    const auto it = o.find(key);
    return it == o.end() ? std::nullopt : integerOf<T>(*it);
}

[[noreturn]] void fail(const std::string& what);

template <class T> T dec(const Json& j) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) fail("expected a Boolean");
        return j.get<bool>();
    } else if constexpr (Integer<T>) {
        if (const auto v = integerOf<T>(j)) return *v;
        fail(j.is_number_integer() ? "integer out of range" : "expected an integer");
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number()) fail("expected a number");
        return static_cast<T>(j.get<double>());
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) fail("expected a text");
        return j.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, Date>) {
        if (!j.is_string()) fail("expected a date");
        auto d = parseIso(j.get_ref<const std::string&>());
        if (!d) fail("bad date");
        return *d;
    } else if constexpr (RawEnum<T>) {
        if (!j.is_string()) fail("expected a raw value");
        auto e = parseRaw<T>(j.get_ref<const std::string&>());
        if (!e) fail("unknown raw value " + j.get<std::string>());
        return *e;
    } else if constexpr (IsVector<T>::value) {
        if (!j.is_array()) fail("expected a list");
        T out;
        out.reserve(j.size());
        for (const auto& e : j) out.push_back(dec<typename T::value_type>(e));
        return out;
    } else if constexpr (IsSet<T>::value) {
        if (!j.is_array()) fail("expected a list");
        T out;
        for (const auto& e : j) out.insert(dec<typename T::value_type>(e));
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        if (!j.is_object()) fail("expected an object");
        T out;
        for (const auto& [k, e] : j.items()) out.emplace(k, dec<typename T::mapped_type>(e));
        return out;
    } else {
        if (!j.is_object()) fail("expected an object");
        T out{};
        from_json(j, out);
        return out;
    }
}

template <class T> T req(const Json& o, const char* key) {
    if (!o.is_object()) fail("expected an object");
    const auto it = o.find(key);
    if (it == o.end()) fail(std::string("missing key ") + key);
    try {
        return dec<T>(*it);
    } catch (const JsonDecodeError& e) {
        fail(std::string(key) + ": " + e.what());
    }
}

template <class T> std::optional<T> opt(const Json& o, const char* key) {
    if (!o.is_object()) fail("expected an object");
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    try {
        return dec<T>(*it);
    } catch (const JsonDecodeError& e) {
        fail(std::string(key) + ": " + e.what());
    }
}

template <class K, class V> std::map<K, V> decFlat(const Json& j) {
    if (!j.is_array()) fail("expected a flat key-value list");
    if (j.size() % 2 != 0) fail("flat key-value list of odd length");
    std::map<K, V> out;
    for (std::size_t i = 0; i < j.size(); i += 2) out.insert_or_assign(dec<K>(j[i]), dec<V>(j[i + 1]));
    return out;
}

template <class K, class V> std::map<K, V> reqFlat(const Json& o, const char* key) {
    if (!o.is_object()) fail("expected an object");
    const auto it = o.find(key);
    if (it == o.end()) fail(std::string("missing key ") + key);
    return decFlat<K, V>(*it);
}

} // namespace jsonio

// Decodes a whole document or line; absent when it is not JSON or not a T.
template <class T> std::optional<T> decodeJson(std::string_view text) {
    auto j = parseJson(text);
    if (!j) return std::nullopt;
    try {
        return jsonio::dec<T>(*j);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Encodes a record with the file conventions; throws JsonEncodeError.
template <class T> std::string encodeRecord(const T& v) {
    return encodeJson(jsonio::enc(v));
}

} // namespace sweeply
