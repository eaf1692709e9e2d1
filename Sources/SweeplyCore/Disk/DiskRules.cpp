#include "Disk/DiskRules.hpp"

namespace sweeply {

namespace {

struct RuleTexts {
    std::string_view title, detail;
    bool weekly;
};

constexpr RuleTexts texts(DiskRule rule) {
    switch (rule) {
    case DiskRule::caches:
        return {"App caches", "~/.cache, except apps in use", false};
    case DiskRule::logs:
        return {"Logs and crash reports", "~/.local/state and desktop session logs, older than 7 days", false};
    case DiskRule::derivedData:
        return {"Xcode DerivedData", "~/Library/Developer/Xcode/DerivedData, untouched for 7 days", false};
    case DiskRule::packageCaches:
        return {"Package caches", "npm, pnpm, bun, pip, Homebrew, cargo", false};
    case DiskRule::docker:
        return {"Docker dangling images", "docker image prune", false};
    case DiskRule::downloads:
        return {"Old Downloads to Trash", "~/Downloads, added more than 30 days ago and untouched since",
                false};
    case DiskRule::trash:
        return {"Old Trash", "in the Trash longer than 30 days", false};
    case DiskRule::simulators:
        return {"Unavailable simulators", "xcrun simctl delete unavailable", true};
    case DiskRule::builds:
        return {"Stale project builds",
                "node_modules, .next, dist, build, target in projects untouched for 30 days", true};
    case DiskRule::libraries:
        return {"Stale libraries", "old nvm Node versions, rustup toolchains", true};
    }
    return {};
}

} // namespace

std::string_view title(DiskRule rule) {
    return texts(rule).title;
}
std::string_view detail(DiskRule rule) {
    return texts(rule).detail;
}
bool weekly(DiskRule rule) {
    return texts(rule).weekly;
}
bool available(DiskRule rule) {
    return rule != DiskRule::derivedData && rule != DiskRule::simulators;
}

} // namespace sweeply
