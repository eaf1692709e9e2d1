#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "App/SettingsFile.hpp"

using namespace sweeply;

namespace {

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The interface state of earlier builds moves once into the app's own folder, never over a newer file.
TEST(SettingsFile, theOldFileMovesOnce) {
    struct Case {
        const char* name;
        bool oldFile, newFile, otherInOldFolder;
        QByteArray after;  // the new file's text afterwards
        bool oldFolderGone;
    };
    const Case cases[] = {
        {"moved", true, false, false, "old", true},
        {"a newer file wins", true, true, false, "new", false},
        {"another app's file keeps the old folder", true, false, true, "old", false},
        {"nothing to move", false, false, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto config = dir.path();
        const auto oldDir = config + "/Unknown Organization";
        if (c.oldFile) write(oldDir + "/Sweeply.conf", "old");
        if (c.newFile) write(config + "/Sweeply/Sweeply.conf", "new");
        if (c.otherInOldFolder) write(oldDir + "/Other.conf", "other");
        EXPECT_EQ(moveOldSettings(config), std::nullopt);
        EXPECT_EQ(read(config + "/Sweeply/Sweeply.conf"), c.after);
        EXPECT_EQ(QDir(oldDir).exists(), c.oldFile && !c.oldFolderGone);
        // A second start changes nothing.
        EXPECT_EQ(moveOldSettings(config), std::nullopt);
        EXPECT_EQ(read(config + "/Sweeply/Sweeply.conf"), c.after);
    }
}
