#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Capture/HelperCore.hpp"
#include "Capture/ProxySettings.hpp"
#include "DesktopStores.hpp"
#include "SavedFileStore.hpp"
#include "Shared/DesktopSession.hpp"
#include "Shared/GSettings.hpp"
#include "TempDir.hpp"

using namespace sweeply;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

const std::string kdeFile = "[$Version]\nupdate_info=kioslave.upd:delete-kio-proxy\n\n"
                            "[Proxy Settings]\nNoProxyFor=*.corp, intranet\nProxyType=2\n"
                            "Proxy Config Script=http://wpad.corp/proxy.pac\nhttpProxy=http://corp.example 3128\n"
                            "\n[Other]\nProxyType=keep me\n";

} // namespace

TEST(KioslavercEdit, switchesTheGroupsKeysAndRestoresEveryByte) {
    struct Case {
        const char* name;
        std::string before;
    };
    const Case cases[] = {
        {"group among others", kdeFile},
        {"group last, no newline at the end", "[General]\nx=1\n\n[Proxy Settings]\nProxyType=0"},
        {"no group yet", "[General]\nx=1\n"},
        {"no file yet", ""},
    };
    for (const auto& c : cases) {
        const auto user = KioslavercStore::parsed(c.before);
        const auto on = KioslavercStore::edited(c.before, ProxySettings::applying("kde", user, "127.0.0.1", 9095));
        EXPECT_TRUE(ProxySettings::isOurs("kde", KioslavercStore::parsed(on), "127.0.0.1", 9095)) << c.name;
        EXPECT_EQ(KioslavercStore::edited(on, user), c.before) << c.name;
    }
    // Other groups' keys of the same name are not the proxy's.
    const auto on = KioslavercStore::edited(kdeFile, ProxySettings::applying("kde", {}, "127.0.0.1", 9095));
    EXPECT_NE(on.find("[Other]\nProxyType=keep me\n"), std::string::npos);
    EXPECT_EQ(KioslavercStore::parsed(kdeFile),
              (ProxiesDict{{"NoProxyFor", "*.corp, intranet"},
                           {"ProxyType", "2"},
                           {"Proxy Config Script", "http://wpad.corp/proxy.pac"},
                           {"httpProxy", "http://corp.example 3128"}}));
}

TEST(KioslavercStoreFile, readsAndWritesTheUsersFileOnly) {
    TempDir dir;
    const auto path = dir / "config/kioslaverc";
    KioslavercStore plain(path, false), kde(path, true);
    // No file: no KDE store, unless the session is KDE's.
    EXPECT_EQ(plain.read(), SettingsMap{});
    EXPECT_EQ(kde.read(), (SettingsMap{{"kde", {}}}));

    std::filesystem::create_directories(dir / "config");
    writeText(path, kdeFile);
    ::chmod(path.c_str(), 0640);
    const auto user = plain.read();
    ASSERT_TRUE(user);
    const auto on = ProxySettings::applying("kde", user->at("kde"), "127.0.0.1", 9095);
    EXPECT_EQ(plain.write({{"kde", on}, {"gnome", {{"mode", "manual"}}}}), PrefsWrite::applied);
    EXPECT_EQ(plain.read(), (SettingsMap{{"kde", on}}));
    EXPECT_EQ(modeOf(path), 0640u); // the user's file keeps its mode
    EXPECT_EQ(plain.write(*user), PrefsWrite::applied);
    EXPECT_EQ(readText(path), kdeFile);

    // A file that cannot be read is not taken for "no settings".
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(plain.read(), std::nullopt);
    EXPECT_EQ(plain.write({{"kde", on}}), PrefsWrite::notCommitted);
}

// Switched on and back through the store, the file comes back byte for byte, or goes when there was
// none; an edit of someone else's in between is kept.
TEST(KioslavercStoreFile, putsBackTheVeryBytesOrRemovesTheFile) {
    struct InMemory : SaveFileStore {
        std::optional<std::vector<std::uint8_t>> bytes;
        std::optional<std::vector<std::uint8_t>> load() override { return bytes; }
        bool store(const std::vector<std::uint8_t>& b) override { return bytes = b, true; }
        void remove() override { bytes.reset(); }
    };
    struct Case {
        const char* name;
        std::optional<std::string> before; // absent: no file
        std::string editInBetween;         // appended by someone else while switched
        std::optional<std::string> after;
    };
    const std::string spaced = "[Proxy Settings]\nProxyType = 0\nhttpProxy=http://a 1\nhttpProxy=http://b 2\n";
    const Case cases[] = {
        {"spaces around = and a repeated key", spaced, "", spaced},
        {"no file before", std::nullopt, "", std::nullopt},
        {"edited in between", spaced, "[Mine]\nx=1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "kioslaverc";
        if (c.before) writeText(path, *c.before);
        InMemory original;
        KioslavercStore kde(path, true, &original);
        const auto user = kde.read();
        ASSERT_TRUE(user) << c.name;
        const auto on = ProxySettings::applying("kde", user->at("kde"), "127.0.0.1", 9095);
        ASSERT_EQ(kde.write({{"kde", on}}), PrefsWrite::applied) << c.name;
        ASSERT_TRUE(original.bytes) << c.name;
        if (!c.editInBetween.empty()) writeText(path, readText(path) + c.editInBetween);
        // A helper started afresh puts it back from what it kept.
        KioslavercStore again(path, true, &original);
        EXPECT_EQ(again.write(*user), PrefsWrite::applied) << c.name;
        EXPECT_FALSE(original.bytes) << c.name;
        if (c.after) {
            EXPECT_EQ(readText(path), *c.after) << c.name;
        } else if (c.editInBetween.empty()) {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        } else {
            const auto text = readText(path);
            EXPECT_NE(text.find(c.editInBetween), std::string::npos) << c.name;
            EXPECT_EQ(KioslavercStore::parsed(text), user->at("kde")) << c.name;
        }
    }
}

// GNOME's settings through the real GSettings with the dconf backend, in a private session bus and a
// scratch home; every check reads back with gsettings from a process of its own.
TEST(GSettingsStoreLive, switchesAndRestoresEveryKeyExactly) {
    if (!DesktopSession::inside()) {
        if (auto why = DesktopSession::unavailable(false)) GTEST_SKIP() << *why;
        TempDir dir;
        EXPECT_EQ(DesktopSession::run(dir.path, false), 0);
        return;
    }
    ASSERT_TRUE(GSettingsStore::available());
    // The user's own: a host and port and a bypass list set, mode and the rest never touched.
    gsettings({"set", "org.gnome.system.proxy.http", "host", "old.proxy.test"});
    gsettings({"set", "org.gnome.system.proxy.http", "port", "8080"});
    gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['localhost', '*.corp']"});
    const auto before = gsettingsList();
    GSettingsStore gnome;
    const auto user = gnome.read();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->at("gnome"), (ProxiesDict{{"http.host", "old.proxy.test"},
                                              {"http.port", 8080},
                                              {"ignore-hosts", PlistArray{"localhost", "*.corp"}}}));

    DesktopProxyStore desktop({&gnome});
    struct NoFile : SaveFileStore {
        std::optional<std::vector<std::uint8_t>> bytes;
        std::optional<std::vector<std::uint8_t>> load() override { return bytes; }
        bool store(const std::vector<std::uint8_t>& b) override { return bytes = b, true; }
        void remove() override { bytes.reset(); }
    } file;
    HelperCore core(desktop, file, [](std::int64_t) { return true; });
    ASSERT_EQ(core.enable("127.0.0.1", 9095), std::nullopt);
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "host"}), "'127.0.0.1'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.https", "port"}), "9095");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}), "['localhost', '*.corp', '127.0.0.0/8', '::1']");

    ASSERT_TRUE(core.restore());
    EXPECT_EQ(gsettingsList(), before);
    EXPECT_EQ(gnome.read(), user); // and the keys never set are unset again, not set to their defaults
}

TEST(DesktopProxyStores, combineWhatEachHas) {
    struct Fixed : ProxyPrefsStore {
        std::optional<SettingsMap> map;
        PrefsWrite outcome = PrefsWrite::applied;
        std::optional<SettingsMap> read() override { return map; }
        PrefsWrite write(const SettingsMap&) override { return outcome; }
    } gnome, kde;
    gnome.map = SettingsMap{{"gnome", {{"mode", "none"}}}};
    kde.map = SettingsMap{};
    DesktopProxyStore both({&gnome, &kde});
    EXPECT_EQ(both.read(), gnome.map);
    kde.map.reset();
    EXPECT_EQ(both.read(), std::nullopt);
    struct Case {
        PrefsWrite a, b, all;
    };
    const Case cases[] = {{PrefsWrite::applied, PrefsWrite::applied, PrefsWrite::applied},
                          {PrefsWrite::applied, PrefsWrite::notCommitted, PrefsWrite::committedNotApplied},
                          {PrefsWrite::notCommitted, PrefsWrite::notCommitted, PrefsWrite::notCommitted},
                          {PrefsWrite::committedNotApplied, PrefsWrite::applied, PrefsWrite::committedNotApplied}};
    for (const auto& c : cases) {
        gnome.outcome = c.a;
        kde.outcome = c.b;
        EXPECT_EQ(both.write({}), c.all);
    }
}

TEST(SavedFileStoreTests, storesClosedAndReplacesWhole) {
    TempDir dir;
    const auto folder = dir / "Support/Sweeply";
    const auto path = folder + "/proxy-saved.plist";
    SavedFileStore file(path, ::geteuid());
    EXPECT_EQ(file.load(), std::nullopt);
    file.remove(); // nothing there: nothing happens

    ASSERT_TRUE(file.store({1, 2, 3, 4, 5}));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);

    ::chmod(folder.c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(file.store({9}));
    EXPECT_EQ(file.load(), (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().filename(), "proxy-saved.plist");

    file.remove();
    EXPECT_EQ(file.load(), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(SavedFileStoreTests, refusesLinksAndForeignFolders) {
    TempDir dir;
    writeText(dir / "elsewhere", "secret");
    {
        // A link in place of the file is neither read nor written through.
        std::filesystem::create_directory(dir / "a");
        ::chmod((dir / "a").c_str(), 0700);
        std::filesystem::create_symlink(dir / "elsewhere", dir / "a/saved");
        SavedFileStore file(dir / "a/saved", ::geteuid());
        EXPECT_EQ(file.load(), std::nullopt);
        EXPECT_FALSE(file.store({1}));
        EXPECT_EQ(readText(dir / "elsewhere"), "secret");
    }
    {
        // A link in place of the folder.
        std::filesystem::create_directory(dir / "real");
        std::filesystem::create_directory_symlink(dir / "real", dir / "b");
        SavedFileStore file(dir / "b/saved", ::geteuid());
        EXPECT_FALSE(file.store({1}));
        EXPECT_FALSE(std::filesystem::exists(dir / "real/saved"));
    }
    {
        // A folder owned by someone else.
        std::filesystem::create_directory(dir / "c");
        SavedFileStore file(dir / "c/saved", ::geteuid() + 1);
        EXPECT_FALSE(file.store({1}));
        EXPECT_FALSE(std::filesystem::exists(dir / "c/saved"));
    }
}

TEST(SavedFileStoreTests, keepsAFileAsideAndTellsOneThatCannotBeRead) {
    TempDir dir;
    const auto path = dir / "Support/Sweeply/proxy-saved.plist";
    SavedFileStore file(path, ::geteuid());
    EXPECT_FALSE(file.exists()); // not even the folder
    EXPECT_EQ(file.keepAside(), std::nullopt);

    ASSERT_TRUE(file.store({1, 2}));
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.keepAside(), path + ".bad");
    ASSERT_TRUE(file.store({3}));
    // Numbered: an earlier copy is never replaced, and one that was removed leaves its name free.
    EXPECT_EQ(file.keepAside(), path + ".bad.2");
    EXPECT_EQ(readText(path + ".bad"), "\x01\x02");
    EXPECT_EQ(readText(path + ".bad.2"), "\x03");
    EXPECT_EQ(modeOf(path + ".bad.2"), 0600u);
    ASSERT_TRUE(file.store({5}));
    EXPECT_EQ(file.keepAside(), path + ".bad.3");
    std::filesystem::remove(path + ".bad");
    EXPECT_EQ(file.keepAside(), path + ".bad");
    EXPECT_EQ(readText(path + ".bad.2"), "\x03");
    file.remove();
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(readText(path + ".bad"), "\x05");
    // A name taken by something else (a link planted there) is passed over, never written through.
    ASSERT_TRUE(file.store({6}));
    std::filesystem::create_symlink(dir / "elsewhere", path + ".bad.4");
    EXPECT_EQ(file.keepAside(), path + ".bad.5");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    // Every name taken: no copy, and none replaced.
    for (int n = 6; n <= SavedFileStore::maxKeptCopies; ++n)
        ASSERT_EQ(file.keepAside(), path + ".bad." + std::to_string(n));
    EXPECT_EQ(file.keepAside(), std::nullopt);
    EXPECT_EQ(readText(path + ".bad.2"), "\x03");
    file.remove();

    // There but not to be read (here: not the owner's): absent for load, yet it exists.
    if (::geteuid() == 0) {
        ASSERT_TRUE(file.store({4}));
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(file.load(), std::nullopt);
        EXPECT_TRUE(file.exists());
    }
}
