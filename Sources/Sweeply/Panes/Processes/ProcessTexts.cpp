#include "Panes/Processes/ProcessTexts.hpp"

#include <cstdio>

#include "Model/Activity.hpp"
#include "Model/AllowCandidates.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply::ProcessesView {

namespace {

// The last component as a file URL names it: trailing slashes do not count.
std::string lastComponent(const std::string& path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? std::string() : "/";
    const auto slash = path.rfind('/', end);
    const auto from = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(from, end + 1 - from);
}

} // namespace

std::string cpuText(const Activity& activity, const std::vector<std::int32_t>& pids, Date now) {
    return cpuTextAtOnce(activity, pids, now, {});
}

std::string cpuTextAtOnce(const Activity& activity, const std::vector<std::int32_t>& pids, Date now,
                          const std::unordered_map<std::int32_t, double>& quick) {
    constexpr double window = 60;
    double sum = 0;
    bool any = false;
    for (const auto pid : pids) {
        if (const auto used = activity.cpuUsed(pid, window, now)) {
            sum += *used;
            any = true;
        } else if (const auto it = quick.find(pid); it != quick.end()) {
            sum += it->second * window;
            any = true;
        }
    }
    if (!any) return "\u2014";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f%%", sum / window * 100);
    return buf;
}

std::string keepTitle(const std::vector<std::string>& paths) {
    if (paths.size() == 1) return "Keep every program that runs " + lastComponent(paths.front()) + "?";
    return "Keep every program that runs these files?";
}

std::string keepMessage(const std::vector<std::string>& paths, const std::optional<Snapshot>& snapshot) {
    std::string phrases;
    for (const auto& path : paths) {
        const auto k = snapshot ? AllowCandidates::sharedCount(path, *snapshot) : 0;
        if (!phrases.empty()) phrases += " and ";
        phrases += "all " + std::to_string(k) + " programs that run " + path;
    }
    return "Sweeply keeps a process by the file it runs, so this keeps " + phrases +
           ", now and later. Its idle rules will not stop them.";
}

} // namespace sweeply::ProcessesView
