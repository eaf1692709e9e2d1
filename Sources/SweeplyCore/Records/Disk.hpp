#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Base/RawEnum.hpp"

namespace sweeply {

enum class DiskRule {
    caches,
    logs,
    derivedData,
    packageCaches,
    docker,
    downloads,
    trash,
    simulators,
    builds,
    libraries
};
template <> struct EnumNames<DiskRule> {
    static constexpr std::array values{
        std::pair{DiskRule::caches, std::string_view("caches")},
        std::pair{DiskRule::logs, std::string_view("logs")},
        std::pair{DiskRule::derivedData, std::string_view("derivedData")},
        std::pair{DiskRule::packageCaches, std::string_view("packageCaches")},
        std::pair{DiskRule::docker, std::string_view("docker")},
        std::pair{DiskRule::downloads, std::string_view("downloads")},
        std::pair{DiskRule::trash, std::string_view("trash")},
        std::pair{DiskRule::simulators, std::string_view("simulators")},
        std::pair{DiskRule::builds, std::string_view("builds")},
        std::pair{DiskRule::libraries, std::string_view("libraries")},
    };
};
inline std::optional<DiskRule> parseDiskRule(std::string_view raw) {
    return parseRaw<DiskRule>(raw);
}

struct DiskItem {
    std::string path;
    std::string root; // the rule's folder under which path must lie
    std::int64_t bytes = 0;
    std::optional<std::string> gitRepo;
    std::optional<std::string> project;

    bool operator==(const DiskItem&) const = default;
    std::size_t hash() const;
};

struct DiskJob {
    std::optional<DiskRule> rule; // absent for files the user picked
    std::vector<DiskItem> items;
    std::vector<std::vector<std::string>> commands; // tool path and arguments
    std::int64_t bytes = 0;
    std::int64_t count = 0;
    bool trash = false;

    // count follows the items; picked files and Downloads always go to the Trash.
    static DiskJob make(std::optional<DiskRule> rule, std::vector<DiskItem> items,
                        std::vector<std::vector<std::string>> commands, std::int64_t bytes, bool trash);

    bool operator==(const DiskJob&) const = default;
    std::size_t hash() const;
};

void to_json(Json&, const DiskItem&);
void from_json(const Json&, DiskItem&);
void to_json(Json&, const DiskJob&);
void from_json(const Json&, DiskJob&);

namespace DiskScanner {
// "v18.17.0" -> {18, 17, 0}: leading "v"s dropped, empty (or all-"v") pieces dropped, unreadable pieces 0.
std::vector<std::int64_t> semver(std::string_view);
} // namespace DiskScanner

} // namespace sweeply
