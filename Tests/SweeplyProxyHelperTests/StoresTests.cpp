#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Capture/ProxySettings.hpp"
#include "RootFileStore.hpp"
#include "SCPrefsStore.hpp"
#include "TempDir.hpp"

using namespace sweeply;

namespace {

PlistDict service(const std::string& id, std::optional<PlistValue> proxies) {
    PlistDict d{{"ServiceID", id}, {"Name", id + " name"}};
    if (proxies) d.emplace("Proxies", *proxies);
    return d;
}

void writeServices(const std::string& path, const PlistArray& services) {
    writeText(path, *plist::encodeXml(services));
}

PlistArray readServices(const std::string& path) {
    auto text = readText(path);
    auto v = plist::decode(text.data(), text.size());
    return v ? std::get<PlistArray>(v->v) : PlistArray{};
}

const ProxiesDict corp{{"HTTPEnable", 1}, {"HTTPProxy", "corp.example"}, {"HTTPPort", 3128}};

// A handle on the real file whose chosen step fails.
struct FailingHandle : NetworkServicesHandle {
    enum Step { none, failOpen, failLock, failSet, failCommit, failApply } failAt;
    FailingHandle(std::string path, Step s) : NetworkServicesHandle(std::move(path)), failAt(s) {}
    bool open() override { return failAt != failOpen && NetworkServicesHandle::open(); }
    bool lock() override { return failAt != failLock && NetworkServicesHandle::lock(); }
    bool setProxies(const std::string& id, const ProxiesDict& d) override {
        return failAt != failSet && NetworkServicesHandle::setProxies(id, d);
    }
    bool commit() override { return failAt != failCommit && NetworkServicesHandle::commit(); }
    bool apply() override { return failAt != failApply && NetworkServicesHandle::apply(); }
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(SCPrefsStoreRead, listsServicesWithAProxiesProtocol) {
    TempDir dir;
    const auto path = dir / "services.plist";
    SCPrefsStore store(path);
    EXPECT_EQ(store.read(), std::nullopt); // no file: cannot be opened

    writeText(path, "not a property list");
    EXPECT_EQ(store.read(), std::nullopt);

    writeServices(path, {});
    EXPECT_EQ(store.read(), SettingsMap{}); // no services: empty, not absent

    writeServices(path, {service("WIFI", corp), service("BT", std::nullopt), service("ETH", "no dictionary"),
                         service("WIFI", PlistDict{}), PlistValue("stray"), PlistDict{{"Proxies", corp}}});
    EXPECT_EQ(store.read(), (SettingsMap{{"WIFI", corp}, {"ETH", {}}}));
}

TEST(SCPrefsStoreWrite, replacesNamedServicesOnly) {
    TempDir dir;
    const auto path = dir / "services.plist";
    writeServices(path, {service("WIFI", corp), service("ETH", PlistDict{}), service("BT", std::nullopt)});
    SCPrefsStore store(path);
    const auto ours = ProxySettings::applying({}, "127.0.0.1", 9095);
    // BT has no proxies protocol and GONE no longer exists: both are left alone.
    EXPECT_EQ(store.write({{"WIFI", ours}, {"BT", ours}, {"GONE", ours}}), PrefsWrite::applied);
    EXPECT_EQ(store.read(), (SettingsMap{{"WIFI", ours}, {"ETH", {}}}));
    const auto services = readServices(path);
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[1], PlistValue(service("ETH", PlistDict{})));
    EXPECT_EQ(services[2], PlistValue(service("BT", std::nullopt)));
    EXPECT_EQ(services[0].dict()->at("Name"), PlistValue("WIFI name"));
}

TEST(SCPrefsStoreWrite, eachFailedStepReportsAndOnlyApplyLeavesTheChange) {
    struct Case {
        FailingHandle::Step step;
        PrefsWrite result;
        bool changed;
    };
    const Case cases[] = {
        {FailingHandle::none, PrefsWrite::applied, true},
        {FailingHandle::failOpen, PrefsWrite::notCommitted, false},
        {FailingHandle::failLock, PrefsWrite::notCommitted, false},
        {FailingHandle::failSet, PrefsWrite::notCommitted, false},
        {FailingHandle::failCommit, PrefsWrite::notCommitted, false},
        {FailingHandle::failApply, PrefsWrite::committedNotApplied, true},
    };
    const auto ours = ProxySettings::applying({}, "127.0.0.1", 9095);
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "services.plist";
        writeServices(path, {service("WIFI", corp), service("ETH", PlistDict{})});
        SCPrefsStore failing([&] { return std::make_unique<FailingHandle>(path, c.step); });
        EXPECT_EQ(failing.write({{"WIFI", ours}, {"ETH", ours}}), c.result) << c.step;
        auto now = SCPrefsStore(path).read();
        const SettingsMap expected =
            c.changed ? SettingsMap{{"WIFI", ours}, {"ETH", ours}} : SettingsMap{{"WIFI", corp}, {"ETH", {}}};
        EXPECT_EQ(now, expected) << c.step;
    }
}

TEST(SCPrefsStoreWrite, unwritableValueFailsTheWholeWrite) {
    TempDir dir;
    const auto path = dir / "services.plist";
    writeServices(path, {service("A", corp), service("B", corp)});
    SCPrefsStore store(path);
    const auto ours = ProxySettings::applying({}, "127.0.0.1", 9095);
    EXPECT_EQ(store.write({{"A", ours}, {"B", {{"HTTPProxy", std::string("\xff")}}}}),
              PrefsWrite::notCommitted);
    EXPECT_EQ(store.read(), (SettingsMap{{"A", corp}, {"B", corp}}));
}

TEST(RootFileStoreTests, storesClosedAndReplacesWhole) {
    TempDir dir;
    const auto folder = dir / "Support/Sweeply";
    const auto path = folder + "/proxy-saved.plist";
    RootFileStore file(path, ::geteuid());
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

TEST(RootFileStoreTests, refusesLinksAndForeignFolders) {
    TempDir dir;
    writeText(dir / "elsewhere", "secret");
    {
        // A link in place of the file is neither read nor written through.
        std::filesystem::create_directory(dir / "a");
        ::chmod((dir / "a").c_str(), 0700);
        std::filesystem::create_symlink(dir / "elsewhere", dir / "a/saved");
        RootFileStore file(dir / "a/saved", ::geteuid());
        EXPECT_EQ(file.load(), std::nullopt);
        EXPECT_FALSE(file.store({1}));
        EXPECT_EQ(readText(dir / "elsewhere"), "secret");
    }
    {
        // A link in place of the folder.
        std::filesystem::create_directory(dir / "real");
        std::filesystem::create_directory_symlink(dir / "real", dir / "b");
        RootFileStore file(dir / "b/saved", ::geteuid());
        EXPECT_FALSE(file.store({1}));
        EXPECT_FALSE(std::filesystem::exists(dir / "real/saved"));
    }
    {
        // A folder owned by someone else.
        std::filesystem::create_directory(dir / "c");
        RootFileStore file(dir / "c/saved", ::geteuid() + 1);
        EXPECT_FALSE(file.store({1}));
        EXPECT_FALSE(std::filesystem::exists(dir / "c/saved"));
    }
}

TEST(RootFileStoreTests, keepsAFileAsideAndTellsOneThatCannotBeRead) {
    TempDir dir;
    const auto path = dir / "Support/Sweeply/proxy-saved.plist";
    RootFileStore file(path, ::geteuid());
    EXPECT_FALSE(file.exists()); // not even the folder
    EXPECT_EQ(file.keepAside(), std::nullopt);

    ASSERT_TRUE(file.store({1, 2}));
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.keepAside(), path + ".bad");
    ASSERT_TRUE(file.store({3}));
    EXPECT_EQ(file.keepAside(), path + ".bad"); // replaces the earlier copy
    EXPECT_EQ(readText(path + ".bad"), "\x03");
    EXPECT_EQ(modeOf(path + ".bad"), 0600u);
    file.remove();
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(readText(path + ".bad"), "\x03");

    // There but not to be read (here: not the owner's): absent for load, yet it exists.
    if (::geteuid() == 0) {
        ASSERT_TRUE(file.store({4}));
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(file.load(), std::nullopt);
        EXPECT_TRUE(file.exists());
    }
}
