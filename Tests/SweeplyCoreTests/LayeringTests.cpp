// The app's folders form layers: a folder includes only from its own layer or the ones below, so a
// lower part builds and tests without what sits on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lower number = lower layer. Kit, Speed, Capture and Alerts serve the runtime (App), which serves
// the dashboard's shell and panes.
const std::map<std::string, int> layers = {
    {"Kit", 0}, {"Speed", 1}, {"Capture", 1}, {"Alerts", 1}, {"App", 2},
};

// The app folders a file includes from, with the line of each include.
std::vector<std::pair<int, std::string>> appIncludes(const fs::path& file) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z]+)/)re");
    std::vector<std::pair<int, std::string>> out;
    std::ifstream in(file);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (std::regex_search(line, m, include)) out.emplace_back(n, m[1].str());
    }
    return out;
}

} // namespace

TEST(Layering, appFoldersIncludeOnlyFromTheirLayerOrBelow) {
    const fs::path app = fs::path(SWEEPLY_FIXTURES).parent_path().parent_path() / "Sources" / "Sweeply";
    ASSERT_TRUE(fs::is_directory(app)) << app;
    const std::vector<std::string> above = {"Shell", "Panes"};
    std::vector<std::string> wrong;
    for (const auto& [folder, layer] : layers) {
        for (const auto& entry : fs::recursive_directory_iterator(app / folder)) {
            if (!entry.is_regular_file()) continue;
            for (const auto& [line, to] : appIncludes(entry.path())) {
                const auto known = layers.find(to);
                const bool up = known != layers.end() ? known->second > layer
                                                      : std::find(above.begin(), above.end(), to) != above.end();
                if (up)
                    wrong.push_back(fs::relative(entry.path(), app).string() + ":" + std::to_string(line) + " -> " +
                                    to);
            }
        }
    }
    std::string list;
    for (const auto& w : wrong) list += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << "includes pointing up:" << list;
}
