#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sweeply {

// An RFC 3986 URI reference split into its components exactly as written (still percent-encoded).
// Captured URLs are shown and exported as the client sent them, so nothing is normalised.
struct UrlParts {
    std::optional<std::string> scheme;
    std::optional<std::string> host; // present with an authority; IP literals keep their brackets
    std::string path;
    std::optional<std::string> query; // without the "?"; present but empty for a bare "?"
    std::optional<std::string> fragment;

    // Absent when the text is not a valid URI reference (a space, a bad escape, a bad port …).
    static std::optional<UrlParts> parse(std::string_view);

    // The query's items, names and values percent-decoded; an item without "=" has an empty value.
    std::vector<std::pair<std::string, std::string>> queryItems() const;

    bool operator==(const UrlParts&) const = default;
};

} // namespace sweeply
