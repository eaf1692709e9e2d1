#include "Disk/DiskScan.hpp"

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

DiskRuleScan DiskRuleScan::make(std::vector<DiskItem> items, std::vector<std::vector<std::string>> commands,
                                std::optional<std::int64_t> bytes, std::optional<std::string> note) {
    std::int64_t total = 0;
    if (bytes) {
        total = *bytes;
    } else {
        for (const auto& item : items) total += item.bytes;
    }
    return DiskRuleScan{std::move(items), std::move(commands), total, std::move(note)};
}

std::size_t DiskRuleScan::hash() const {
    return hashFields(items, commands, bytes, note);
}
std::size_t Suggestion::hash() const {
    return hashFields(path, bytes, lastUsed);
}

void to_json(Json& j, const DiskRuleScan& s) {
    j = Json::object();
    put(j, "items", s.items);
    put(j, "commands", s.commands);
    put(j, "bytes", s.bytes);
    put(j, "note", s.note);
}

void from_json(const Json& j, DiskRuleScan& s) {
    s = DiskRuleScan{req<std::vector<DiskItem>>(j, "items"),
                     req<std::vector<std::vector<std::string>>>(j, "commands"), req<std::int64_t>(j, "bytes"),
                     opt<std::string>(j, "note")};
}

void to_json(Json& j, const Suggestion& s) {
    j = Json::object();
    put(j, "path", s.path);
    put(j, "bytes", s.bytes);
    put(j, "lastUsed", s.lastUsed);
}

void from_json(const Json& j, Suggestion& s) {
    s = Suggestion{req<std::string>(j, "path"), req<std::int64_t>(j, "bytes"), opt<Date>(j, "lastUsed")};
}

// The rules map is keyed by an enumeration, so it takes the flat key-value form of non-text keys.
void to_json(Json& j, const DiskScan& s) {
    j = Json::object();
    put(j, "at", s.at);
    put(j, "home", s.home);
    j["rules"] = encFlat(s.rules);
    put(j, "suggestions", s.suggestions);
    put(j, "fullDiskAccess", s.fullDiskAccess);
    put(j, "downloadsAccess", s.downloadsAccess);
}

void from_json(const Json& j, DiskScan& s) {
    s = DiskScan{req<Date>(j, "at"),
                 req<std::string>(j, "home"),
                 reqFlat<DiskRule, DiskRuleScan>(j, "rules"),
                 req<std::vector<Suggestion>>(j, "suggestions"),
                 req<bool>(j, "fullDiskAccess"),
                 req<bool>(j, "downloadsAccess")};
}

} // namespace sweeply
