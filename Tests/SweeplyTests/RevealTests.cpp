#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "Kit/Reveal.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;

TEST(Reveal, opensOnlyTheContainingFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "sub/app.sh") << "#!/bin/sh\n";
    struct Case {
        std::string path;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {dir / "sub/app.sh", dir / "sub"},
        {dir / "sub", dir.path.string()},
        {dir / "sub/", dir.path.string()},
        {dir / "sub/missing.txt", dir / "sub"}, // gone already: its folder still helps
        {dir / "nowhere/x.txt", std::nullopt},
        {dir / "sub/app.sh/x", std::nullopt},  // the "folder" is a file
        {"relative/x.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Reveal::containingFolder(c.path), c.folder) << c.path;
}

TEST(Reveal, fallsBackToTheFolderWhenNoFileManagerAnswers) {
    TempDir dir;
    std::ofstream(dir / "a b.txt") << "x";
    std::vector<std::string> shown, opened;
    Reveal::Openers o{[&](const std::string& uri) { shown.push_back(uri); return false; },
                      [&](const std::string& folder) { opened.push_back(folder); return true; }};
    EXPECT_TRUE(Reveal::show(dir / "a b.txt", o));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "file://" + dir.path.string() + "/a%20b.txt");
    EXPECT_EQ(opened, std::vector<std::string>{dir.path.string()});

    o.showItem = [&](const std::string&) { return true; };
    opened.clear();
    EXPECT_TRUE(Reveal::show(dir / "a b.txt", o));
    EXPECT_TRUE(opened.empty());

    EXPECT_FALSE(Reveal::show("x.txt", o));
}
