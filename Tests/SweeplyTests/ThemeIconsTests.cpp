#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "Kit/ThemeIcons.hpp"
#include "KitApp.hpp"
#include "Shared/TempDir.hpp"
#include "linux/OutsideFile.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

void writePng(const fs::path& p, QColor color) {
    fs::create_directories(p.parent_path());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(p.string())));
}

// The desktop's theme "desk", inheriting hicolor, in one search path; "app" is red in hicolor.
fs::path makeThemes(const fs::path& root) {
    const auto icons = root / "icons";
    fs::create_directories(icons / "desk");
    std::ofstream(icons / "desk/index.theme")
        << "[Icon Theme]\nName=Desk\nInherits=hicolor\nDirectories=16x16/apps\n"
           "[16x16/apps]\nSize=16\nType=Fixed\n";
    fs::create_directories(icons / "hicolor");
    std::ofstream(icons / "hicolor/index.theme") << "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n"
                                                    "[16x16/apps]\nSize=16\n";
    writePng(icons / "hicolor/16x16/apps/app.png", Qt::red);
    return icons;
}

} // namespace

// The themes' indexes and pictures are read through the checked opening: a pipe, a link to /dev/zero or a
// file past the bound at either place is skipped (the icon comes from further down the chain, or there is
// none) with one line in the log, and a good theme gives its picture.
TEST(ThemeIconsLookup, skipsIndexesAndPicturesThatAreNoPlainFiles) {
    test::kitApp();
    enum class Plant { pipe, endless, huge, good };
    struct Case {
        const char* name;
        Plant plant;
        bool atIndex; // the desktop theme's index.theme, else its picture of "app"
        QColor expected;
    };
    const QColor none;
    const Case cases[] = {
        {"an index that is a pipe", Plant::pipe, true, Qt::red},
        {"an index linked to /dev/zero", Plant::endless, true, Qt::red},
        {"an index past the bound", Plant::huge, true, Qt::red},
        {"a picture that is a pipe", Plant::pipe, false, none},
        {"a picture linked to /dev/zero", Plant::endless, false, none},
        {"a picture past the bound", Plant::huge, false, none},
        {"a good picture", Plant::good, false, Qt::blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto icons = makeThemes(dir.path);
        const auto at = c.atIndex ? icons / "desk/index.theme" : icons / "desk/16x16/apps/app.png";
        fs::create_directories(at.parent_path());
        fs::remove(at);
        switch (c.plant) {
        case Plant::pipe:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
        case Plant::endless:
            fs::create_symlink("/dev/zero", at);
            break;
        case Plant::huge:
            std::ofstream(at) << "[Icon Theme]\n";
            fs::resize_file(at, outside::iconLimit + 1);
            break;
        case Plant::good:
            writePng(at, Qt::blue);
            break;
        }
        ThemeIcons themes({icons.string()}, "desk", {});
        ::testing::internal::CaptureStderr();
        auto looked = std::async(std::launch::async, [&] { return themes.icon(QStringLiteral("app")); });
        if (looked.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the look-up did not return";
            std::abort(); // blocked in a pipe or reading a device: nothing can end it
        }
        const QIcon icon = looked.get();
        const auto log = ::testing::internal::GetCapturedStderr();
        if (c.expected.isValid()) {
            ASSERT_FALSE(icon.isNull());
            EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), c.expected);
        } else {
            EXPECT_TRUE(icon.isNull());
        }
        if (c.plant == Plant::good) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("Sweeply: skipped " + at.string() + ": it is "), std::string::npos) << log;
        }
    }
}

// Which files make up an icon: every size of the first theme in the chain that has it, names that would
// leave the theme's folders none, and a loose picture only when no theme has the icon.
TEST(ThemeIconsLookup, firstThemeInTheChainThenLoosePictures) {
    TempDir dir;
    const auto icons = makeThemes(dir.path);
    std::ofstream(icons / "desk/index.theme")
        << "[Icon Theme]\nInherits=hicolor\nDirectories=16x16/apps,32x32/apps\n"
           "[16x16/apps]\nSize=16\n[32x32/apps]\nSize=32\nType=Scalable\n";
    fs::create_directories(icons / "desk/16x16/apps");
    fs::create_directories(icons / "desk/32x32/apps");
    std::ofstream(icons / "desk/16x16/apps/both.png") << "x";
    std::ofstream(icons / "desk/32x32/apps/both.svg") << "x";
    std::ofstream(icons / "hicolor/16x16/apps/both.png") << "x";
    fs::create_directories(dir.path / "pixmaps");
    std::ofstream(dir.path / "pixmaps/loose.xpm") << "x";
    std::ofstream(dir.path / "pixmaps/app.png") << "x";
    ThemeIcons themes({icons.string()}, "desk", {(dir.path / "pixmaps").string()});
    using Files = std::vector<std::string>;
    EXPECT_EQ(themes.files("both"), (Files{(icons / "desk/16x16/apps/both.png").string(),
                                           (icons / "desk/32x32/apps/both.svg").string()}));
    EXPECT_EQ(themes.files("app"), (Files{(icons / "hicolor/16x16/apps/app.png").string()}));
    EXPECT_EQ(themes.files("loose"), (Files{(dir.path / "pixmaps/loose.xpm").string()}));
    for (const char* name : {"", "..", "../hicolor/16x16/apps/app", "none"})
        EXPECT_EQ(themes.files(name), Files{}) << name;
}
