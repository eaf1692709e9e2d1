#pragma once
// Sessions that mount a /tmp of their own hide whatever the test runs from below /tmp (a build or clone
// there); they bind these folders back.
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace sweeply::testing {

// The top folders below /tmp that this process runs from: its working folder and its executable's.
inline std::vector<std::string> tmpFoldersInUse() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& p : {std::filesystem::current_path(ec), std::filesystem::read_symlink("/proc/self/exe", ec)}) {
        const auto rel = p.lexically_relative("/tmp");
        if (p.is_absolute() && !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".")
            out.insert("/tmp/" + rel.begin()->string());
    }
    return {out.begin(), out.end()};
}

} // namespace sweeply::testing
