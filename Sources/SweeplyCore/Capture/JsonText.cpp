#include "Capture/JsonText.hpp"

#include "Base/JsonString.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sweeply::JsonText {

namespace {

using Doc = JsonDocument;

// Builds the document like the library's own parser, but refuses containers nested deeper than the
// limit. (The library's callback parser can count depth too, but it is quadratic in array length.)
// Members are appended in document order; each open object indexes its names so that a repeated one
// is found without the ordered map's linear search.
class BoundedBuilder : public nlohmann::json_sax<Doc> {
  public:
    explicit BoundedBuilder(int maxDepth) : maxDepth_(maxDepth) {}
    Doc root;

    bool null() override { return put(Doc(nullptr)); }
    bool boolean(bool v) override { return put(Doc(v)); }
    bool number_integer(number_integer_t v) override { return put(Doc(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Doc(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Doc(v)); }
    bool string(string_t& v) override { return put(Doc(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Doc::object()); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Doc::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    using Members = std::vector<Doc::object_t::value_type>; // the ordered map's own storage

    // The containers on the path are stable: a parent only grows after the child on top is closed.
    Doc* place(Doc&& v) {
        if (path_.empty()) {
            root = std::move(v);
            return &root;
        }
        Level& level = path_.back();
        Doc& parent = *level.value;
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        auto& members = static_cast<Members&>(parent.get_ref<Doc::object_t&>());
        const auto [at, added] = level.names.try_emplace(key_, members.size());
        if (added) {
            members.emplace_back(key_, std::move(v));
            return &members.back().second;
        }
        Doc& slot = members[at->second].second; // a repeated name keeps its last value
        slot = std::move(v);
        return &slot;
    }
    bool put(Doc&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Doc&& container) {
        if (static_cast<int>(path_.size()) >= maxDepth_) return false;
        Doc* at = place(std::move(container));
        path_.push_back({at, {}});
        return true;
    }
    bool close() {
        path_.pop_back();
        return true;
    }

    struct Level {
        Doc* value;
        std::unordered_map<std::string, std::size_t> names; // objects only: member name → position
    };
    int maxDepth_;
    std::vector<Level> path_;
    std::string key_;
};

void write(std::string& out, const Doc& v, int level) {
    const auto indent = [&](int n) { out.append(static_cast<std::size_t>(n) * 2, ' '); };
    if (v.is_object()) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [name, member] : v.items()) {
            if (!first) out += ",\n";
            first = false;
            indent(level + 1);
            appendJsonString(out, name);
            out += " : ";
            write(out, member, level + 1);
        }
        out += '\n';
        indent(level);
        out += '}';
    } else if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ",\n";
            indent(level + 1);
            write(out, v[i], level + 1);
        }
        out += '\n';
        indent(level);
        out += ']';
    } else if (v.is_string()) {
        appendJsonString(out, v.get_ref<const std::string&>());
    } else if (v.is_boolean()) {
        out += v.get<bool>() ? "true" : "false";
    } else if (v.is_number()) {
        out += number(v);
    } else {
        out += "null";
    }
}

} // namespace

std::optional<JsonDocument> parse(std::string_view text, int maxDepth) {
    BoundedBuilder builder(maxDepth);
    try {
        if (!Doc::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    } catch (const Doc::exception&) {
        return std::nullopt;
    }
    return std::move(builder.root);
}

std::string pretty(const JsonDocument& value) {
    std::string out;
    write(out, value, 0);
    return out;
}

std::string number(const JsonDocument& v) {
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0)
        return std::to_string(static_cast<std::int64_t>(d));
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    return std::string(buf, end);
}

} // namespace sweeply::JsonText
