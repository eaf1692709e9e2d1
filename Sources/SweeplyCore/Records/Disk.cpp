#include "Records/Disk.hpp"

#include <charconv>

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

std::size_t DiskItem::hash() const {
    return hashFields(path, root, bytes, gitRepo, project);
}
std::size_t DiskJob::hash() const {
    return hashFields(rule, items, commands, bytes, count, trash);
}

DiskJob DiskJob::make(std::optional<DiskRule> rule, std::vector<DiskItem> items,
                      std::vector<std::vector<std::string>> commands, std::int64_t bytes, bool trash) {
    const auto count = static_cast<std::int64_t>(items.size());
    const bool toTrash = trash || !rule || *rule == DiskRule::downloads;
    return DiskJob{rule, std::move(items), std::move(commands), bytes, count, toTrash};
}

void to_json(Json& j, const DiskItem& i) {
    j = Json::object();
    put(j, "path", i.path);
    put(j, "root", i.root);
    put(j, "bytes", i.bytes);
    put(j, "gitRepo", i.gitRepo);
    put(j, "project", i.project);
}

void from_json(const Json& j, DiskItem& i) {
    i = DiskItem{req<std::string>(j, "path"), req<std::string>(j, "root"), req<std::int64_t>(j, "bytes"),
                 opt<std::string>(j, "gitRepo"), opt<std::string>(j, "project")};
}

void to_json(Json& j, const DiskJob& d) {
    j = Json::object();
    put(j, "rule", d.rule);
    put(j, "items", d.items);
    put(j, "commands", d.commands);
    put(j, "bytes", d.bytes);
    put(j, "count", d.count);
    put(j, "trash", d.trash);
}

void from_json(const Json& j, DiskJob& d) {
    d = DiskJob{opt<DiskRule>(j, "rule"),
                req<std::vector<DiskItem>>(j, "items"),
                req<std::vector<std::vector<std::string>>>(j, "commands"),
                req<std::int64_t>(j, "bytes"),
                req<std::int64_t>(j, "count"),
                req<bool>(j, "trash")};
}

namespace DiskScanner {

std::vector<std::int64_t> semver(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::vector<std::int64_t> out;
    while (!text.empty()) {
        const auto dot = text.find('.');
        auto piece = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
        // A text of only "v" and "." has no version at all, so a piece of only "v"s counts as empty.
        if (piece.find_first_not_of('v') == std::string_view::npos) continue;
        // A whole decimal integer with an optional sign reads; anything else, or an overflow, is 0.
        std::string_view digits = piece;
        if (digits.front() == '+') digits.remove_prefix(1);
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        const bool whole = !digits.empty() && ec == std::errc{} && end == digits.data() + digits.size() &&
                           !(piece.front() == '+' && digits.front() == '-');
        out.push_back(whole ? v : 0);
    }
    return out;
}

} // namespace DiskScanner
} // namespace sweeply
