#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <map>

#include "DesktopEntries.hpp"
#include "Kit/ItemKind.hpp"
#include "Kit/ProgramIcon.hpp"
#include "KitApp.hpp"
#include "Records/Actions.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

TEST(ItemKindOfAction, byRuleAndForDiskByTheJobsRule) {
    auto disk = [](std::optional<DiskJob> job) { return Action{.rule = Rule::disk, .disk = job}; };
    auto job = [](std::optional<DiskRule> r) { return DiskJob{.rule = r}; };
    struct Case {
        Action action;
        ItemKind kind;
        std::string_view symbol;
    };
    const Case cases[] = {
        {{.rule = Rule::window}, ItemKind::window, "macwindow"},
        {{.rule = Rule::session}, ItemKind::session, "terminal"},
        {{.rule = Rule::devServer}, ItemKind::devServer, "server.rack"},
        {{.rule = Rule::appNoWindows}, ItemKind::idleApp, "app.dashed"},
        {{.rule = Rule::appUnused}, ItemKind::idleApp, "app.dashed"},
        {{.rule = Rule::background}, ItemKind::background, "gearshape.2"},
        {{.rule = Rule::cpuHog}, ItemKind::cpuHog, "flame"},
        {{.rule = Rule::tab}, ItemKind::tab, "square.on.square"},
        {{.rule = Rule::browserWindow}, ItemKind::tab, "square.on.square"},
        {disk(job(DiskRule::caches)), ItemKind::caches, "archivebox"},
        {disk(job(DiskRule::logs)), ItemKind::logs, "doc.text"},
        {disk(job(DiskRule::derivedData)), ItemKind::builds, "hammer"},
        {disk(job(DiskRule::builds)), ItemKind::builds, "hammer"},
        {disk(job(DiskRule::packageCaches)), ItemKind::packages, "shippingbox"},
        {disk(job(DiskRule::docker)), ItemKind::docker, "shippingbox.circle"},
        {disk(job(DiskRule::downloads)), ItemKind::downloads, "arrow.down.circle"},
        {disk(job(DiskRule::trash)), ItemKind::trash, "trash"},
        {disk(job(DiskRule::simulators)), ItemKind::simulators, "iphone"},
        {disk(job(DiskRule::libraries)), ItemKind::libraries, "books.vertical"},
        {disk(job(std::nullopt)), ItemKind::picked, "doc.on.doc"}, // files picked by hand
        {disk(std::nullopt), ItemKind::picked, "doc.on.doc"},
        // A disk job on an action of another rule does not change its kind.
        {{.rule = Rule::tab, .disk = job(DiskRule::trash)}, ItemKind::tab, "square.on.square"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(itemKind(c.action), c.kind) << c.symbol;
        EXPECT_EQ(symbol(itemKind(c.action)), c.symbol);
    }
}

TEST(ProgramIconsCache, answersOncePerPathAndIdIncludingMissingOnes) {
    std::map<std::string, int> asked;
    std::map<std::string, std::optional<std::string>> apps = {{"/opt/app/run", "/apps/app.desktop"}};
    std::map<std::string, std::optional<std::string>> ids = {{"app", "/apps/app.desktop"}};
    ProgramIcons icons({
        .appFor = [&](const std::string& p) { ++asked["path " + p]; return apps.contains(p) ? apps[p] : std::nullopt; },
        .appWithID = [&](const std::string& i) { ++asked["id " + i]; return ids.contains(i) ? ids[i] : std::nullopt; },
        .load = [&](const std::string& a) { ++asked["icon " + a]; return QIcon(); },
    });
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(icons.bundlePath(std::string("/opt/app/run")), "/apps/app.desktop");
        EXPECT_EQ(icons.bundlePath(std::string("/usr/bin/tool")), std::nullopt);
        EXPECT_EQ(icons.bundlePath(std::string()), std::nullopt);
        EXPECT_EQ(icons.bundlePath(std::nullopt), std::nullopt);
        EXPECT_EQ(icons.bundlePathForBundleID("app"), "/apps/app.desktop");
        EXPECT_EQ(icons.bundlePathForBundleID("gone"), std::nullopt);
        icons.icon("/apps/app.desktop");
        // Installing the program meanwhile does not change a given answer.
        apps["/usr/bin/tool"] = "/apps/tool.desktop";
        ids["gone"] = "/apps/gone.desktop";
    }
    EXPECT_EQ(asked, (std::map<std::string, int>{{"path /opt/app/run", 1},
                                                  {"path /usr/bin/tool", 1},
                                                  {"id app", 1},
                                                  {"id gone", 1},
                                                  {"icon /apps/app.desktop", 1}}));
}

namespace {
std::string write(const std::string& path, const std::string& text, bool executable = false) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all);
    return fs::canonical(path).string();
}
} // namespace

TEST(ProgramIconsDesktop, entryWhoseProgramOrFolderMatchesAndItsIcon) {
    test::kitApp();
    TempDir t;
    const auto editor = write(t / "opt/editor/editor", "#!/bin/sh\n", true);
    const auto plugin = write(t / "opt/editor/plugins/tool/tool", "#!/bin/sh\n", true);
    const auto lone = write(t / "bin/lone", "#!/bin/sh\n", true);
    fs::create_directories(t.path / "icons");
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(t / "icons/editor.png")));

    std::vector<DesktopEntry> entries;
    auto entry = [&](const std::string& id, const std::string& text) {
        const auto file = t / ("apps/" + id + ".desktop");
        write(file, text);
        entries.push_back(*readDesktopEntry(file));
        return file;
    };
    const auto editorEntry =
        entry("org.editor", "[Desktop Entry]\nName=Editor\nExec=" + editor + " %F\nIcon=" + t / "icons/editor.png\n");
    // An application folder nested inside another one: the outermost wins.
    entry("org.tool", "[Desktop Entry]\nName=Tool\nExec=" + plugin + "\nIcon=sweeply-no-such-icon\n");
    const auto loneEntry = entry("lone", "[Desktop Entry]\nName=Lone\nExec=lone\nIcon=sweeply-no-such-icon\n");
    ProgramIcons icons(ProgramIcons::desktopSource(
        std::make_shared<const AppIdentity>(AppIdentity(entries, {(t.path / "bin").string()}, t / "home"))));

    struct Case {
        std::string path;
        std::optional<std::string> app;
    };
    const Case cases[] = {
        {editor, editorEntry},
        {t / "opt/editor", editorEntry},                 // the folder itself
        {t / "opt/editor/share/readme.txt", editorEntry}, // anything inside it
        {plugin, editorEntry},                           // outermost folder
        {lone, loneEntry},                               // through the search path
        {editorEntry, editorEntry},                      // the entry's own file
        {t / "bin/other", std::nullopt},                 // a shared program folder says nothing
        {t / "opt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(icons.bundlePath(c.path), c.app) << c.path;
    EXPECT_EQ(icons.bundlePathForBundleID("org.editor"), editorEntry);
    EXPECT_EQ(icons.bundlePathForBundleID("org.missing"), std::nullopt);

    const QIcon own = icons.icon(editorEntry);
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(own.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    EXPECT_FALSE(icons.icon(loneEntry).isNull()); // generic icon when the theme has none
}
