// The app's folders form layers: a folder includes only from its own layer or the ones below, so a
// lower part builds and tests without what sits on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lower number = lower layer. Kit, Speed, Capture and Alerts serve the runtime (App) and the
// dashboard's shell and panes; the runtime serves those only through what it hands them.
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

// The includes of `file` into folders `wrong` picks, as "path:line -> folder" relative to `root`.
std::vector<std::string> includesInto(const fs::path& root, const fs::path& file,
                                      const std::function<bool(const std::string&)>& wrong) {
    std::vector<std::string> out;
    for (const auto& [line, to] : appIncludes(file))
        if (wrong(to))
            out.push_back(fs::relative(file, root).string() + ":" + std::to_string(line) + " -> " + to);
    return out;
}

fs::path appFolder() {
    return fs::path(SWEEPLY_FIXTURES).parent_path().parent_path() / "Sources" / "Sweeply";
}

std::string listed(const std::vector<std::string>& wrong) {
    std::string list;
    for (const auto& w : wrong) list += "\n  " + w;
    return list;
}

} // namespace

TEST(Layering, appFoldersIncludeOnlyFromTheirLayerOrBelow) {
    const fs::path app = appFolder();
    ASSERT_TRUE(fs::is_directory(app)) << app;
    const std::vector<std::string> above = {"Shell", "Panes"};
    std::vector<std::string> wrong;
    for (const auto& [folder, layer] : layers) {
        for (const auto& entry : fs::recursive_directory_iterator(app / folder)) {
            if (!entry.is_regular_file()) continue;
            const auto up = includesInto(app, entry.path(), [&, layer = layer](const std::string& to) {
                const auto known = layers.find(to);
                return known != layers.end() ? known->second > layer
                                             : std::find(above.begin(), above.end(), to) != above.end();
            });
            wrong.insert(wrong.end(), up.begin(), up.end());
        }
    }
    EXPECT_TRUE(wrong.empty()) << "includes pointing up:" << listed(wrong);
}

// The dashboard's shell and panes get the runtime's objects handed in (PaneContext and the shell's own
// constructors), so none of them depends on how the app starts or acts on the machine.
TEST(Layering, shellAndPanesIncludeNothingFromTheRuntime) {
    const fs::path app = appFolder();
    std::vector<std::string> wrong;
    for (const char* folder : {"Shell", "Panes"}) {
        ASSERT_TRUE(fs::is_directory(app / folder)) << app / folder;
        for (const auto& entry : fs::recursive_directory_iterator(app / folder)) {
            if (!entry.is_regular_file()) continue;
            const auto in =
                includesInto(app, entry.path(), [](const std::string& to) { return to == "App"; });
            wrong.insert(wrong.end(), in.begin(), in.end());
        }
    }
    EXPECT_TRUE(wrong.empty()) << "includes of the runtime:" << listed(wrong);
}
