#pragma once
// X text properties (WM_NAME and the like) to UTF-8, by the property's type.
#include <string>
#include <string_view>

namespace sweeply::textprop {

enum class Encoding { string, utf8String, compoundText, other };

// STRING is Latin-1, UTF8_STRING is taken as is, COMPOUND_TEXT is decoded by its designations. Bytes that
// do not decode become U+FFFD; the result is always valid UTF-8. Other types are read as UTF-8.
std::string toUtf8(Encoding, std::string_view bytes);

// COMPOUND_TEXT to UTF-8: ISO 2022 designations of the ISO 8859 right halves, the 94²-character sets of
// GB 2312, JIS X 0208 and KS C 5601, JIS X 0201, UTF-8 segments and extended segments.
std::string fromCompoundText(std::string_view bytes);

} // namespace sweeply::textprop
