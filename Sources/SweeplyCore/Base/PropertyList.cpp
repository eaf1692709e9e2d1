#include "Base/PropertyList.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>

#include "Base/Json.hpp"

namespace sweeply {

std::optional<std::int64_t> PlistValue::integer() const {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        // 2^63 itself is out of range; the comparison is exact in double.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
            *d < 9223372036854775808.0)
            return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

namespace plist {
namespace {

struct NodeFree {
    void operator()(void* n) const { plist_free(static_cast<plist_t>(n)); }
};
using Node = std::unique_ptr<void, NodeFree>;

// libplist takes C strings: an embedded NUL or invalid UTF-8 would be written as something else.
bool writableText(const std::string& s) {
    return s.find('\0') == std::string::npos && validUtf8(s) == s;
}

Node toNode(const PlistValue& value) {
    return std::visit(
        [](const auto& x) -> Node {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                return Node(plist_new_bool(x ? 1 : 0));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // Stored as the 64-bit pattern; readers take 8-byte integers as signed.
                return Node(plist_new_uint(static_cast<std::uint64_t>(x)));
            } else if constexpr (std::is_same_v<T, double>) {
                return Node(plist_new_real(x));
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (!writableText(x)) return nullptr;
                return Node(plist_new_string(x.c_str()));
            } else if constexpr (std::is_same_v<T, PlistData>) {
                return Node(plist_new_data(reinterpret_cast<const char*>(x.bytes.data()), x.bytes.size()));
            } else if constexpr (std::is_same_v<T, PlistDate>) {
                if (!std::isfinite(x.sinceReference)) return nullptr;
                double whole = std::floor(x.sinceReference);
                auto usec = std::llround((x.sinceReference - whole) * 1e6);
                if (usec >= 1000000) whole += 1, usec -= 1000000;
                if (whole < std::numeric_limits<std::int32_t>::min() ||
                    whole > std::numeric_limits<std::int32_t>::max())
                    return nullptr;
                return Node(
                    plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(usec)));
            } else if constexpr (std::is_same_v<T, PlistArray>) {
                Node a(plist_new_array());
                for (const auto& e : x) {
                    Node n = toNode(e);
                    if (!n) return nullptr;
                    plist_array_append_item(a.get(), n.release());
                }
                return a;
            } else {
                Node d(plist_new_dict());
                for (const auto& [k, e] : x) {
                    if (!writableText(k)) return nullptr;
                    Node n = toNode(e);
                    if (!n) return nullptr;
                    plist_dict_set_item(d.get(), k.c_str(), n.release());
                }
                return d;
            }
        },
        value.v);
}

std::optional<PlistValue> fromNode(plist_t n, std::size_t depth) {
    if (depth > maxNesting) return std::nullopt;
    switch (plist_get_node_type(n)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(n, &b);
        return PlistValue(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(n, &u);
        return PlistValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(n, &d);
        return PlistValue(d);
    }
    case PLIST_STRING: {
        std::uint64_t len = 0;
        const char* p = plist_get_string_ptr(n, &len);
        return PlistValue(std::string(p ? p : "", p ? len : 0));
    }
    case PLIST_DATA: {
        std::uint64_t len = 0;
        const char* p = plist_get_data_ptr(n, &len);
        PlistData d;
        if (p)
            d.bytes.assign(reinterpret_cast<const std::uint8_t*>(p),
                           reinterpret_cast<const std::uint8_t*>(p) + len);
        return PlistValue(std::move(d));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(n, &sec, &usec);
        return PlistValue(PlistDate{sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
        PlistArray a;
        const auto count = plist_array_get_size(n);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto e = fromNode(plist_array_get_item(n, i), depth + 1);
            if (!e) return std::nullopt;
            a.push_back(std::move(*e));
        }
        return PlistValue(std::move(a));
    }
    case PLIST_DICT: {
        PlistDict d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(n, &it);
        if (!it) return std::nullopt;
        std::optional<PlistValue> result;
        for (;;) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(n, it, &key, &val);
            if (!val) {
                std::free(key);
                result = PlistValue(std::move(d));
                break;
            }
            auto e = fromNode(val, depth + 1);
            std::string k = key ? key : "";
            std::free(key);
            if (!e) break;
            d.insert_or_assign(std::move(k), std::move(*e));
        }
        std::free(it);
        return result;
    }
    default:
        // Keyed-archive identifiers and the like are not part of the values we carry.
        return std::nullopt;
    }
}

// Big-endian unsigned integer of width bytes at p (width 1 to 8).
std::uint64_t bigEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// A binary list's trailer, checked to lie within the bytes, and the two ways of following it.
struct BinaryList {
    static constexpr std::size_t headerSize = 8, trailerSize = 32;
    const std::uint8_t* data = nullptr;
    std::size_t offsetSize = 0, refSize = 0;
    std::uint64_t objects = 0, top = 0, tableStart = 0;

    static std::optional<BinaryList> open(const std::uint8_t* data, std::size_t size) {
        if (size < headerSize + trailerSize) return std::nullopt;
        const std::uint8_t* trailer = data + size - trailerSize;
        BinaryList l{data, trailer[6], trailer[7], bigEndian(trailer + 8, 8), bigEndian(trailer + 16, 8),
                     bigEndian(trailer + 24, 8)};
        const std::size_t end = size - trailerSize; // objects and the offset table lie before the trailer
        if (l.offsetSize < 1 || l.offsetSize > 8 || l.refSize < 1 || l.refSize > 8) return std::nullopt;
        if (l.tableStart < headerSize || l.tableStart > end || l.objects > (end - l.tableStart) / l.offsetSize)
            return std::nullopt;
        return l;
    }
    std::optional<std::size_t> offsetOf(std::uint64_t object) const {
        if (object >= objects) return std::nullopt;
        const auto at = bigEndian(data + tableStart + object * offsetSize, offsetSize);
        if (at < headerSize || at >= tableStart) return std::nullopt;
        return static_cast<std::size_t>(at);
    }
    // The element count of the object at `at` and where its contents start.
    bool countOf(std::size_t at, std::uint64_t& count, std::size_t& start) const {
        count = data[at] & 0x0F;
        start = at + 1;
        if (count != 0x0F) return true;
        if (start >= tableStart || (data[start] & 0xF0) != 0x10) return false;
        const std::size_t width = std::size_t{1} << (data[start] & 0x0F);
        if (width > 8 || width > tableStart - start - 1) return false;
        count = bigEndian(data + start + 1, width);
        start += 1 + width;
        return true;
    }
};

// libplist asserts (and so aborts the process) when it reads a dictionary key whose text holds
// U+0000, so a binary list is walked here first: every dictionary key that is a string must be free
// of NUL. False also for a list whose structure cannot be followed; the reader would refuse it too.
bool binaryKeysReadable(const BinaryList& list) {
    const auto* data = list.data;
    const auto objects = list.objects, tableStart = list.tableStart;
    const auto refSize = list.refSize;

    enum : std::uint8_t { unknown, good, bad };
    std::vector<std::uint8_t> keyState(static_cast<std::size_t>(objects), unknown);
    auto keyReadable = [&](std::uint64_t ref) {
        auto& state = keyState[static_cast<std::size_t>(ref)];
        if (state == unknown) {
            state = bad;
            std::uint64_t count = 0;
            std::size_t start = 0;
            const auto at = list.offsetOf(ref);
            if (!at || !list.countOf(*at, count, start)) return false;
            const auto type = data[*at] & 0xF0;
            const std::size_t unit = type == 0x50 ? 1 : type == 0x60 ? 2 : 0;
            if (unit == 0) {
                state = good; // not text: the reader judges it
            } else if (count <= (tableStart - start) / unit) {
                bool nul = false;
                for (std::size_t i = 0; i < count && !nul; ++i) {
                    const std::uint8_t* c = data + start + i * unit;
                    nul = unit == 1 ? c[0] == 0 : (c[0] == 0 && c[1] == 0);
                }
                if (!nul) state = good;
            }
        }
        return state == good;
    };

    for (std::uint64_t object = 0; object < objects; ++object) {
        const auto at = list.offsetOf(object);
        if (!at) return false;
        if ((data[*at] & 0xF0) != 0xD0) continue;
        std::uint64_t count = 0;
        std::size_t start = 0;
        if (!list.countOf(*at, count, start) || count > (tableStart - start) / refSize) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto ref = bigEndian(data + start + i * refSize, refSize);
            if (ref >= objects || !keyReadable(ref)) return false;
        }
    }
    return true;
}

// Whether the tree libplist builds from a binary list stays within `limit` levels and a million
// values, walked without recursion: the library's reader, its free and fromNode all recurse once per
// level, and shared objects are copied. False also for a reference that loops back, and for a
// structure that cannot be followed.
bool binaryDepthWithin(const BinaryList& list, std::size_t limit) {
    constexpr std::uint64_t maxValues = 1'000'000;
    const auto* data = list.data;
    const auto objects = list.objects, top = list.top, tableStart = list.tableStart;
    const auto refSize = list.refSize;
    if (top >= objects) return false;

    // The references an array, set or dictionary holds (a dictionary's keys, then its values).
    struct Refs {
        std::size_t start = 0;
        std::uint64_t count = 0;
    };
    auto refsOf = [&](std::uint64_t object, Refs& refs) {
        const auto at = list.offsetOf(object);
        if (!at) return false;
        const auto type = data[*at] & 0xF0;
        if (type != 0xA0 && type != 0xC0 && type != 0xD0) return true; // no children
        std::uint64_t count = 0;
        std::size_t start = 0;
        if (!list.countOf(*at, count, start)) return false;
        if (type == 0xD0) {
            if (count > std::numeric_limits<std::uint64_t>::max() / 2) return false;
            count *= 2;
        }
        if (count > (tableStart - start) / refSize) return false;
        refs = {start, count};
        return true;
    };

    // Per object: its height (levels at and below it) and how many values it expands to, since the
    // reader copies an object that several containers share.
    struct Seen {
        std::uint32_t height = 0; // 0: not walked yet
        std::uint64_t values = 0;
        bool open = false;
    };
    std::vector<Seen> seen(static_cast<std::size_t>(objects));
    struct Frame {
        std::uint64_t object;
        Refs refs;
        std::uint64_t next = 0;
        std::uint32_t height = 1;
        std::uint64_t values = 1;
    };
    std::vector<Frame> path;
    auto enter = [&](std::uint64_t object) {
        Frame f{object, {}};
        if (!refsOf(object, f.refs)) return false;
        seen[static_cast<std::size_t>(object)].open = true;
        path.push_back(f);
        return path.size() <= limit;
    };
    // Adds a walked child's measures to the frame on top; false once past the limits.
    auto add = [&](const Seen& child) {
        Frame& f = path.back();
        f.height = std::max<std::uint32_t>(f.height, child.height + 1);
        f.values += child.values;
        return path.size() - 1 + f.height <= limit && f.values <= maxValues;
    };
    if (!enter(top)) return false;
    while (!path.empty()) {
        Frame& f = path.back();
        if (f.next == f.refs.count) {
            Seen& done = seen[static_cast<std::size_t>(f.object)];
            done = {f.height, f.values, false};
            path.pop_back();
            if (!path.empty() && !add(done)) return false;
            continue;
        }
        const auto child = bigEndian(data + f.refs.start + f.next * refSize, refSize);
        ++f.next;
        if (child >= objects) return false;
        const Seen& c = seen[static_cast<std::size_t>(child)];
        if (c.open) return false;
        if (c.height > 0) {
            if (!add(c)) return false;
        } else if (!enter(child)) {
            return false;
        }
    }
    return true;
}

// The deepest nesting of <array> and <dict> in an XML list, counted from the tags alone; comments,
// processing instructions and text are skipped. Stops counting once past the limit.
bool xmlDepthWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t i = 0;
    auto skipTo = [&](std::string_view end) {
        const auto at = text.find(end, i);
        i = at == std::string_view::npos ? text.size() : at + end.size();
    };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const auto rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            skipTo("-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            skipTo("]]>");
            continue;
        }
        const auto close = text.find('>', i);
        if (close == std::string_view::npos) break;
        const auto tag = text.substr(i + 1, close - i - 1);
        i = close + 1;
        const bool closing = tag.starts_with('/');
        const auto name = tag.substr(closing ? 1 : 0, tag.find_first_of(" \t\r\n/", closing ? 1 : 0) -
                                                          (closing ? 1 : 0));
        if (name != "array" && name != "dict") continue;
        if (closing) {
            if (depth > 0) --depth;
        } else if (!tag.ends_with('/') && ++depth > limit) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> encodeBinary(const PlistValue& value) {
    Node n = toNode(value);
    if (!n) return std::nullopt;
    char* out = nullptr;
    std::uint32_t len = 0;
    plist_to_bin(n.get(), &out, &len);
    if (!out) return std::nullopt;
    std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out),
                                    reinterpret_cast<std::uint8_t*>(out) + len);
    plist_to_bin_free(out);
    return bytes;
}

std::optional<std::string> encodeXml(const PlistValue& value) {
    Node n = toNode(value);
    if (!n) return std::nullopt;
    char* out = nullptr;
    std::uint32_t len = 0;
    plist_to_xml(n.get(), &out, &len);
    if (!out) return std::nullopt;
    std::string text(out, len);
    plist_to_xml_free(out);
    return text;
}

std::optional<PlistValue> decode(const void* bytes, std::size_t size, std::string* error) {
    auto refuse = [&](const char* why) -> std::optional<PlistValue> {
        if (error) *error = why;
        return std::nullopt;
    };
    constexpr const char* notAList = "not a property list";
    if (size == 0 || size > std::numeric_limits<std::uint32_t>::max()) return refuse(notAList);
    const char* text = static_cast<const char*>(bytes);
    if (plist_is_binary(text, static_cast<std::uint32_t>(size))) {
        const auto list = BinaryList::open(static_cast<const std::uint8_t*>(bytes), size);
        if (!list || !binaryKeysReadable(*list)) return refuse(notAList);
        if (!binaryDepthWithin(*list, maxNesting))
            return refuse("nested deeper than 512 levels, too large, or looping back on itself");
    } else if (!xmlDepthWithin(std::string_view(text, size), maxNesting)) {
        return refuse("nested deeper than 512 levels");
    }
    plist_t root = nullptr;
    plist_from_memory(text, static_cast<std::uint32_t>(size), &root);
    if (!root) return refuse(notAList);
    Node owner(root);
    auto value = fromNode(root, 1);
    if (!value) return refuse("holds a value of a kind not read here");
    return value;
}

} // namespace plist
} // namespace sweeply
