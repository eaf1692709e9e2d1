#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Records/Disk.hpp"

namespace sweeply {

// What one rule found in one scan.
struct DiskRuleScan {
    std::vector<DiskItem> items;
    std::vector<std::vector<std::string>> commands; // tool path and arguments
    std::int64_t bytes = 0;                         // 0 when the effect cannot be measured
    std::optional<std::string> note;                // why the rule cannot run now

    // Without bytes, the total is the items' sum; a given total is kept as it is.
    static DiskRuleScan make(std::vector<DiskItem> items, std::vector<std::vector<std::string>> commands = {},
                             std::optional<std::int64_t> bytes = std::nullopt,
                             std::optional<std::string> note = std::nullopt);

    bool operator==(const DiskRuleScan&) const = default;
    std::size_t hash() const;
};

// A large or stale file offered to the user; never cleaned by a rule.
struct Suggestion {
    std::string path;
    std::int64_t bytes = 0;
    std::optional<Date> lastUsed;

    const std::string& id() const { return path; }

    bool operator==(const Suggestion&) const = default;
    std::size_t hash() const;
};

// One whole disk scan. Held in memory only.
struct DiskScan {
    Date at{};
    std::string home; // allowlist paths are resolved against it when jobs are planned
    std::map<DiskRule, DiskRuleScan> rules;
    std::vector<Suggestion> suggestions;
    bool fullDiskAccess = false;
    bool downloadsAccess = false;

    bool operator==(const DiskScan&) const = default;
};

void to_json(Json&, const DiskRuleScan&);
void from_json(const Json&, DiskRuleScan&);
void to_json(Json&, const Suggestion&);
void from_json(const Json&, Suggestion&);
void to_json(Json&, const DiskScan&);
void from_json(const Json&, DiskScan&);

} // namespace sweeply
