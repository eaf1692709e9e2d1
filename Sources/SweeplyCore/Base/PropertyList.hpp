#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sweeply {

struct PlistValue;
using PlistDict = std::map<std::string, PlistValue>;
using PlistArray = std::vector<PlistValue>;

struct PlistData {
    std::vector<std::uint8_t> bytes;
    bool operator==(const PlistData&) const = default;
};

// Seconds since 2001-01-01 00:00:00 UTC, the reference date of property lists.
struct PlistDate {
    double sinceReference = 0;
    bool operator==(const PlistDate&) const = default;
};

// One property-list value of any type. Integers are 64-bit signed; a real whose value is whole is
// still a real here, and `integer()` is where callers accept it as a number.
struct PlistValue {
    std::variant<bool, std::int64_t, double, std::string, PlistData, PlistDate, PlistArray, PlistDict> v;

    PlistValue() : v(false) {}
    PlistValue(bool b) : v(b) {}
    PlistValue(int i) : v(std::int64_t{i}) {}
    PlistValue(std::int64_t i) : v(i) {}
    PlistValue(double d) : v(d) {}
    PlistValue(const char* s) : v(std::string(s)) {}
    PlistValue(std::string s) : v(std::move(s)) {}
    PlistValue(PlistData d) : v(std::move(d)) {}
    PlistValue(PlistDate d) : v(d) {}
    PlistValue(PlistArray a) : v(std::move(a)) {}
    PlistValue(PlistDict d) : v(std::move(d)) {}

    // The stored number when it is a whole number (an integer, or a real without fraction in range).
    std::optional<std::int64_t> integer() const;
    const std::string* string() const { return std::get_if<std::string>(&v); }
    const PlistDict* dict() const { return std::get_if<PlistDict>(&v); }

    bool operator==(const PlistValue&) const = default;
};

namespace plist {

// Binary property list (format version 1.0). Absent when a value cannot be written faithfully
// (text that is not valid UTF-8).
std::optional<std::vector<std::uint8_t>> encodeBinary(const PlistValue&);
// XML property list, for files people may read.
std::optional<std::string> encodeXml(const PlistValue&);
// Arrays and dictionaries nested deeper than this are refused: every reader of them recurses.
inline constexpr std::size_t maxNesting = 512;
// Any format the reader accepts (binary or XML); absent when the bytes are no property list or nest
// deeper than maxNesting, with the reason in `error` when given.
std::optional<PlistValue> decode(const void* bytes, std::size_t size, std::string* error = nullptr);

} // namespace plist

} // namespace sweeply
