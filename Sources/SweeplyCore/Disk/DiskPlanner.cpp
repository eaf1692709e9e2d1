#include "Disk/DiskPlanner.hpp"

#include <algorithm>

#include "Disk/DiskPaths.hpp"
#include "Disk/DiskRules.hpp"
#include "Model/Config.hpp"
#include "Model/Format.hpp"

namespace sweeply::DiskPlanner {

namespace {

const std::string separator = " \u00b7 ";

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The project still lies at or under one of the user's project roots.
bool underSomeRoot(const std::string& project, const std::vector<std::string>& roots) {
    return std::any_of(roots.begin(), roots.end(),
                       [&](const std::string& r) { return project == r || startsWith(project, r + "/"); });
}

// The last path component: "/opt/homebrew/bin/brew" gives "brew"; trailing slashes do not count.
std::string toolName(std::string executable) {
    while (executable.size() > 1 && executable.back() == '/') executable.pop_back();
    const auto slash = executable.rfind('/');
    return slash == std::string::npos || executable == "/" ? executable : executable.substr(slash + 1);
}

std::string joined(const std::vector<std::string>& parts, const std::string& glue) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? glue : "") + parts[i];
    return out;
}

} // namespace

std::vector<Action> plan(const std::optional<DiskScan>& scan, const Config& config, bool weeklyDue) {
    std::vector<Action> out;
    if (!scan) return out;
    for (const auto rule : allCases<DiskRule>()) {
        const auto raw = toRaw(rule);
        if (std::find(config.diskOff.begin(), config.diskOff.end(), raw) != config.diskOff.end()) continue;
        if (weekly(rule) && !weeklyDue) continue;
        if (auto a = action(rule, *scan, config)) out.push_back(std::move(*a));
    }
    return out;
}

std::optional<Action> action(DiskRule rule, const DiskScan& scan, const Config& config) {
    if (!available(rule)) return std::nullopt;
    const auto found = scan.rules.find(rule);
    if (found == scan.rules.end()) return std::nullopt;
    const DiskRuleScan& ruleScan = found->second;

    const auto keep = DiskPaths::keptEntries(config.allowlist.paths, scan.home);
    std::vector<std::string> roots;
    for (const auto& r : config.projectRoots) roots.push_back(DiskPaths::expand(r, scan.home));

    std::vector<DiskItem> items;
    std::int64_t dropped = 0;
    for (const auto& item : ruleScan.items) {
        const bool orphaned = rule == DiskRule::builds && !underSomeRoot(item.root, roots);
        if (orphaned || DiskPaths::kept(item.path, keep)) {
            dropped += item.bytes;
            continue;
        }
        items.push_back(item);
    }
    if (items.empty() && ruleScan.commands.empty()) return std::nullopt;

    std::int64_t bytes = ruleScan.bytes;
    if (items.size() != ruleScan.items.size()) bytes = std::max<std::int64_t>(0, ruleScan.bytes - dropped);

    std::vector<std::string> parts;
    if (items.size() == 1)
        parts.push_back("1 item");
    else if (!items.empty())
        parts.push_back(std::to_string(items.size()) + " items");
    std::vector<std::string> tools;
    for (const auto& command : ruleScan.commands)
        if (!command.empty()) tools.push_back(toolName(command.front()));
    if (!tools.empty()) parts.push_back(joined(tools, ", "));
    auto reason = joined(parts, separator);
    // Sizes on disk read as the Disk pane writes them.
    if (bytes > 0) reason += separator + Format::byteCount(bytes, Format::ByteCountStyle::file);

    return Action{.rule = Rule::disk,
                  .kind = ActionKind::cleanDisk,
                  .pid = 0,
                  .target = std::string(title(rule)),
                  .reason = std::move(reason),
                  .memory = 0,
                  .disk = DiskJob::make(rule, std::move(items), ruleScan.commands, bytes, false)};
}

} // namespace sweeply::DiskPlanner
