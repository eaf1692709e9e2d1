// The words of another platform in the texts users read: every string literal under Sources/ is
// searched for the names of macOS, its apps, places and settings. Only identifiers that are never
// shown are let through, each named exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Literal {
    int line = 0;
    std::string text; // adjacent literals joined, as the compiler joins them
};

// The string literals of a C or C++ source, comments, character literals and #include lines skipped.
std::vector<Literal> literals(const std::string& src) {
    std::vector<Literal> out;
    int line = 1;
    bool joinable = false; // only white space and comments since the last literal ended
    const auto add = [&](int at, std::string text) {
        if (joinable && !out.empty()) out.back().text += text;
        else out.push_back({at, std::move(text)});
        joinable = true;
    };
    std::size_t i = 0;
    const std::size_t n = src.size();
    while (i < n) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos) i = n;
            continue;
        }
        if (src.compare(i, 2, "/*") == 0) {
            const auto end = std::min(src.find("*/", i + 2), n);
            line += int(std::count(src.begin() + long(i), src.begin() + long(end), '\n'));
            i = end + 2;
            continue;
        }
        if (c == '#' && (i == 0 || src[i - 1] == '\n')) {
            auto end = src.find('\n', i);
            if (end == std::string::npos) end = n;
            std::string directive = src.substr(i + 1, end - i - 1);
            directive.erase(0, directive.find_first_not_of(" \t"));
            if (directive.rfind("include", 0) == 0) {
                i = end;
                continue;
            }
            ++i;
            continue;
        }
        const bool wordBefore = i > 0 && (std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_');
        std::size_t rawAt = i;
        if (!wordBefore) {
            for (const char* prefix : {"u8R\"", "uR\"", "UR\"", "LR\"", "R\""})
                if (src.compare(i, std::char_traits<char>::length(prefix), prefix) == 0) {
                    rawAt = i + std::char_traits<char>::length(prefix);
                    break;
                }
        }
        if (rawAt != i) {
            const auto open = src.find('(', rawAt);
            const std::string close = ")" + src.substr(rawAt, open - rawAt) + "\"";
            const auto end = src.find(close, open);
            const std::string body = src.substr(open + 1, end - open - 1);
            add(line, body);
            line += int(std::count(body.begin(), body.end(), '\n'));
            i = end + close.size();
            continue;
        }
        if (c == '"') {
            std::string body;
            std::size_t j = i + 1;
            while (j < n && src[j] != '"') {
                if (src[j] == '\\' && j + 1 < n) {
                    body += src.substr(j, 2);
                    j += 2;
                } else {
                    body += src[j++];
                }
            }
            add(line, body);
            i = j + 1;
            continue;
        }
        if (c == '\'' && !wordBefore) {
            std::size_t j = i + 1;
            while (j < n && src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
            i = j + 1;
            joinable = false;
            continue;
        }
        joinable = false;
        ++i;
    }
    return out;
}

// Identifiers that are never shown: a file under Sources/ and one whole literal in it.
const std::set<std::pair<std::string, std::string>> neverShown = {
    // Browser bundle ids kept in the settings and in lists of browsers.
    {"Sweeply/Panes/Windows/ReopenTabs.cpp", "com.apple.Safari"},
    {"Sweeply/Panes/Windows/BrowserTabsModel.cpp", "com.apple.Safari"},
    {"SweeplyCore/Browser/KnownBrowsers.cpp", "com.apple.Safari"},
    // The caption of a rule that has nothing to clean here and is never shown.
    {"SweeplyCore/Disk/DiskRules.cpp", "~/Library/Developer/Xcode/DerivedData, untouched for 7 days"},
};

} // namespace

TEST(UserTexts, literalsAreReadAsTheCompilerJoinsThem) {
    const std::string src = "#include \"App/MacActions.hpp\"\n"
                            "// \"Mac\" in a comment\n"
                            "auto a = \"your Mac's \" /* between */ \"apps\";\n"
                            "auto b = R\"x(raw \"quoted\" Finder)x\"; char q = '\"'; auto c = \"System \"\n"
                            "  \"Settings\";\n";
    const auto found = literals(src);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text, "your Mac's apps");
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[1].text, "raw \"quoted\" Finder");
    EXPECT_EQ(found[2].text, "System Settings");
    EXPECT_EQ(found[2].line, 4);
}

TEST(UserTexts, nameNothingOfMacOS) {
    const fs::path sources = fs::path(SWEEPLY_FIXTURES).parent_path().parent_path() / "Sources";
    ASSERT_TRUE(fs::is_directory(sources)) << sources;
    const std::regex words(R"(\bMac\b|macOS|Finder|\bDock\b|Safari|iPhone|\biOS\b|Simulator|System Settings|)"
                           R"(LaunchAgent|Spotlight|[Kk]eychain|Team ID|Automation|Full Disk Access|Mission Control|)"
                           R"(/Library\b)");
    std::vector<std::string> found;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        ++files;
        const std::string rel = fs::relative(entry.path(), sources).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        for (const auto& lit : literals(buffer.str())) {
            if (!std::regex_search(lit.text, words) || neverShown.contains({rel, lit.text})) continue;
            found.push_back(rel + ":" + std::to_string(lit.line) + ": \"" + lit.text + "\"");
        }
    }
    EXPECT_GT(files, 100u);
    const auto list = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& h : v) s += "  " + h + "\n";
        return s;
    };
    EXPECT_TRUE(found.empty()) << "Texts naming macOS:\n" << list(found);
}
