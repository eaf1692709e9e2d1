#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCryptographicHash>

#include "Base/FileReplace.hpp"
#include "Browser/BridgeInstall.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/BrowserBridge.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path path;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "sweeply-bridge-install-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(SWEEPLY_FIXTURES) + "/browser-profiles/" + name);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The profile files a browser wrote with our extension on, as they are on disk, edited as the browser's
// own page edits them when the user turns the extension off or on.
std::string chromiumPreferences(const std::function<void(nlohmann::json& mine)>& edit = {}) {
    auto doc = nlohmann::json::parse(fixture("chromium-Preferences.json"));
    if (edit) edit(doc["extensions"]["settings"][std::string(BridgeWire::chromiumExtensionID)]);
    return doc.dump();
}

std::string firefoxExtensions(const std::function<void(nlohmann::json& mine)>& edit = {}) {
    auto doc = nlohmann::json::parse(fixture("firefox-extensions.json"));
    for (auto& a : doc["addons"])
        if (a["id"] == BridgeWire::firefoxExtensionID && edit) edit(a);
    return doc.dump();
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
}

} // namespace

TEST(BridgeHostManifest, namesOnlyOurExtensionAndHost) {
    const auto chromium = nlohmann::json::parse(BridgeInstall::hostManifest(BrowserFamily::chromium, "/opt/h"));
    EXPECT_EQ(chromium["name"], "sweeply_tab_bridge");
    EXPECT_EQ(chromium["path"], "/opt/h");
    EXPECT_EQ(chromium["type"], "stdio");
    EXPECT_FALSE(chromium["description"].get<std::string>().empty()); // Chromium refuses a manifest without
    EXPECT_EQ(chromium["allowed_origins"], nlohmann::json({"chrome-extension://opbblnfhcpbpeamiajggicmpjdjhaphj/"}));
    EXPECT_FALSE(chromium.contains("allowed_extensions"));
    const auto firefox = nlohmann::json::parse(BridgeInstall::hostManifest(BrowserFamily::firefox, "/opt/h"));
    EXPECT_EQ(firefox["allowed_extensions"], nlohmann::json({"tab-bridge@sweeply.example"}));
    EXPECT_FALSE(firefox.contains("allowed_origins"));
}

TEST(BridgeHostManifest, theExtensionsIdsMatchTheirManifests) {
    const fs::path ext = fs::path(SWEEPLY_FIXTURES).parent_path().parent_path() / "Sources" / "BrowserExtension";
    const auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return nlohmann::json::parse(in);
    };
    EXPECT_EQ(read(ext / "firefox" / "manifest.json")["browser_specific_settings"]["gecko"]["id"],
              BridgeWire::firefoxExtensionID);
    // Chromium's id: the first 32 hex digits of the SHA-256 of the manifest's key, written with a to p.
    const auto key = read(ext / "chromium" / "manifest.json")["key"].get<std::string>();
    const auto digest = QCryptographicHash::hash(QByteArray::fromBase64(QByteArray::fromStdString(key)),
                                                 QCryptographicHash::Sha256)
                            .toHex()
                            .left(32)
                            .toStdString();
    std::string id;
    for (char c : digest) id += char('a' + (c <= '9' ? c - '0' : c - 'a' + 10));
    EXPECT_EQ(id, BridgeWire::chromiumExtensionID);
}

TEST(BridgeHostManifest, userFoldersPerInstalledBrowser) {
    const auto folders =
        BridgeInstall::userManifestFolders({"chromium", "google-chrome", "brave-browser", "microsoft-edge",
                                            "vivaldi-stable", "firefox", "firefox-esr", "com.apple.Safari"},
                                           "/home/u", "");
    std::vector<std::string> paths;
    for (const auto& f : folders) paths.push_back(f.folder.string());
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/home/u/.config/chromium/NativeMessagingHosts",
                         "/home/u/.config/google-chrome/NativeMessagingHosts",
                         "/home/u/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
                         "/home/u/.config/microsoft-edge/NativeMessagingHosts",
                         "/home/u/.config/vivaldi/NativeMessagingHosts",
                         "/home/u/.mozilla/native-messaging-hosts", // one for both Firefox builds
                     }));
    EXPECT_EQ(BridgeInstall::userManifestFolders({"chromium"}, "/home/u", "/cfg").front().folder,
              "/cfg/chromium/NativeMessagingHosts");
}

TEST(BridgeHostManifest, writtenOnceThenLeftAlone) {
    Scratch home;
    const auto h = home.path.string();
    const auto first = BridgeInstall::writeUserManifests({"chromium", "firefox-esr"}, h, "", "/opt/host");
    ASSERT_EQ(first.size(), 2u);
    for (const auto& f : first) {
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        std::ifstream in(f);
        EXPECT_EQ(nlohmann::json::parse(in)["path"], "/opt/host");
    }
    EXPECT_TRUE(BridgeInstall::writeUserManifests({"chromium", "firefox-esr"}, h, "", "/opt/host").empty());
    // A host that moved is written again.
    EXPECT_EQ(BridgeInstall::writeUserManifests({"chromium"}, h, "", "/opt/other").size(), 1u);
}

TEST(BridgeHostManifest, plantedLinksAreReplacedNeverWrittenThrough) {
    Scratch home;
    const auto h = home.path.string();
    const auto folder = home.path / ".mozilla" / "native-messaging-hosts";
    const auto manifest = folder / (std::string(BridgeWire::hostName) + ".json");
    fs::create_directories(folder);
    const auto victim = home.path / "victim";
    std::ofstream(victim) << "secret";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* name;
        fs::path link; // planted, pointing at the victim
    };
    const Case cases[] = {
        {"the old temporary name", manifest.string() + ".tmp"},
        {"the manifest itself", manifest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(manifest);
        fs::create_symlink(victim, c.link);
        ASSERT_EQ(BridgeInstall::writeUserManifests({"firefox-esr"}, h, "", "/opt/host").size(), 1u);
        std::ifstream v(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "secret");
        EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(manifest)));
        std::ifstream in(manifest);
        EXPECT_EQ(nlohmann::json::parse(in)["path"], "/opt/host");
    }
    // A manifest replaced by a link to an endless device is rewritten, not read forever.
    fs::remove(manifest);
    fs::create_symlink("/dev/zero", manifest);
    EXPECT_EQ(BridgeInstall::writeUserManifests({"firefox-esr"}, h, "", "/opt/host").size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(manifest)));
}

namespace {

// A link a dotfile manager made at a browser's manifest folder, leading to `target` (a folder made with
// `perms` and given `group`, else a file or nothing): the manifest is written, through the link only
// when `followed`, and what the link led to is left as it was.
enum class Plant { folder, file, nothing };
void manifestAtALink(const char* browser, const fs::path& below, Plant plant, fs::perms perms,
                     std::optional<gid_t> group, bool followed) {
    const auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto name = std::string(BridgeWire::hostName) + ".json";
    Scratch home;
    const auto folder = home.path / below, target = home.path / "dotfiles" / "hosts";
    fs::create_directories(folder.parent_path());
    fs::create_directories(target);
    std::ofstream(target / "other-host.json") << "{}";
    fs::permissions(target, perms);
    if (group) ASSERT_EQ(::chown(target.c_str(), uid_t(-1), *group), 0) << std::strerror(errno);
    const auto file = home.path / "dotfiles" / "notes";
    std::ofstream(file) << "keep me";
    fs::create_symlink(plant == Plant::file      ? file
                       : plant == Plant::nothing ? home.path / "nowhere"
                                                 : target,
                       folder);

    const auto written = BridgeInstall::writeUserManifests({browser}, home.path.string(), "", "/opt/host");
    ASSERT_EQ(written, std::vector<fs::path>{folder / name});
    EXPECT_EQ(fs::is_symlink(folder), followed);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(nlohmann::json::parse(text(folder / name))["path"], "/opt/host");
    EXPECT_EQ(fs::exists(target / name), followed) << "written through the link only when it is followed";
    EXPECT_EQ(text(target / "other-host.json"), "{}");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, perms);
    EXPECT_EQ(text(file), "keep me");
    EXPECT_FALSE(fs::exists(home.path / "nowhere"));
}

const fs::path chromiumHosts = ".config/chromium/NativeMessagingHosts", firefoxHosts = ".mozilla/native-messaging-hosts";

// The user's primary group when it is the user's own (as useradd makes it), else absent.
std::optional<gid_t> ownPrivateGroup() {
    const passwd* me = ::getpwuid(::geteuid());
    if (!me) return std::nullopt;
    const group* g = ::getgrgid(me->pw_gid);
    if (!g || !g->gr_name || std::string(g->gr_name) != me->pw_name) return std::nullopt;
    for (char** m = g->gr_mem; *m; ++m)
        if (std::string(*m) != me->pw_name) return std::nullopt;
    return me->pw_gid;
}

} // namespace

// A browser's manifest folder kept elsewhere through a link, as dotfile managers keep them, is followed
// when it leads to a folder of the user's closed to others, the user's own group aside (a umask of 002
// leaves folders writable by it); any other link there is replaced by a real folder before the manifest
// is written.
TEST(BridgeHostManifest, aLinkAtTheManifestFolderIsFollowedOnlyToTheUsersOwnFolder) {
    const auto own = fs::perms::owner_all, grouped = own | fs::perms::group_all;
    const auto mine = ownPrivateGroup();
    struct Case {
        const char* browser;
        fs::path folder; // below home
        Plant plant;
        fs::perms perms;
        bool privateGroup; // the folder's group is the user's own
        bool followed;
    };
    const Case cases[] = {
        {"chromium", chromiumHosts, Plant::folder, own, false, true},
        {"firefox-esr", firefoxHosts, Plant::folder, own, false, true},
        {"chromium", chromiumHosts, Plant::folder, fs::perms::all, false, false},
        {"firefox-esr", firefoxHosts, Plant::folder, fs::perms::all, false, false},
        {"chromium", chromiumHosts, Plant::folder, grouped, true, true},
        {"firefox-esr", firefoxHosts, Plant::folder, grouped, true, true},
        {"chromium", chromiumHosts, Plant::folder, grouped | fs::perms::others_write, true, false},
        {"chromium", chromiumHosts, Plant::file, own, false, false},
        {"firefox-esr", firefoxHosts, Plant::nothing, own, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.browser) + ", case " + std::to_string(&c - cases));
        if (c.privateGroup && !mine) {
            std::cout << "skipped: this user's primary group is not its own\n";
            continue;
        }
        manifestAtALink(c.browser, c.folder, c.plant, c.perms, c.privateGroup ? mine : std::nullopt, c.followed);
    }
}

// A folder a group of other users may write is not the user's: the link to it is replaced. Only root
// can give a folder a group the test account is not in.
TEST(BridgeHostManifestAsRoot, aLinkToAFolderASharedGroupMayWriteIsReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder any group";
    std::optional<gid_t> shared;
    for (const char* name : {"users", "staff", "adm"})
        if (const group* g = ::getgrnam(name); g && !shared) shared = g->gr_gid;
    if (!shared) GTEST_SKIP() << "no shared group on this machine";
    const auto grouped = fs::perms::owner_all | fs::perms::group_all;
    for (const auto& [browser, folder] : {std::pair{"chromium", chromiumHosts}, std::pair{"firefox-esr", firefoxHosts}}) {
        SCOPED_TRACE(browser);
        manifestAtALink(browser, folder, Plant::folder, grouped, shared, false);
    }
    // That the same folder is followed with root's private group is shown below, where an account with
    // that group is added: the two run at once under ctest, so it is not asked here.
}

namespace {

// An account database holding only `accounts` and `groups`.
AccountDatabase accountsOf(std::vector<Account> accounts, std::vector<GroupEntry> groups) {
    return {
        [accounts](uid_t uid) -> std::optional<Account> {
            for (const auto& a : accounts)
                if (a.uid == uid) return a;
            return std::nullopt;
        },
        [groups](gid_t gid) -> std::optional<GroupEntry> {
            for (const auto& g : groups)
                if (g.gid == gid) return g;
            return std::nullopt;
        },
        [accounts] { return accounts; },
    };
}

} // namespace

// Only a group of the user's alone makes a folder it may write the user's: the user's primary group,
// named after the user, with no other member, listed or through its own primary group.
TEST(PrivateGroup, isTheUsersNamedPrimaryGroupWithNoOtherMember) {
    const Account alice{"alice", 1000, 1000};
    struct Case {
        const char* name;
        std::vector<Account> accounts;
        GroupEntry group;
        bool isPrivate;
    };
    const Case cases[] = {
        {"as useradd makes it", {alice}, {"alice", 1000, {}}, true},
        {"the user listed in her own group", {alice}, {"alice", 1000, {"alice"}}, true},
        {"shared with another user", {alice}, {"alice", 1000, {"alice", "bob"}}, false},
        {"not her primary group", {alice}, {"alice", 1001, {}}, false},
        {"a primary group named for no one", {alice}, {"users", 1000, {}}, false},
        {"a user without a name", {{"", 1000, 1000}}, {"", 1000, {}}, false},
        {"another account's primary group too", {alice, {"bob", 1001, 1000}}, {"alice", 1000, {}}, false},
        {"the user's own other name", {alice, {"alice2", 1000, 1000}}, {"alice", 1000, {}}, true},
        {"an unknown user", {{"bob", 1001, 1001}}, {"alice", 1000, {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPrivateGroup(c.group.gid, 1000, accountsOf(c.accounts, {c.group})), c.isPrivate) << c.name;
    EXPECT_FALSE(isPrivateGroup(1000, 1000, accountsOf({alice}, {}))) << "an unknown group";
}

namespace {

// The folders from a link at "at/hosts" of a private scratch folder in the temporary folder to what it
// leads to, "a/b/hosts", with their modes and, as root, the owner of b.
struct Way {
    mode_t a = 0755, b = 0755, last = 0700;
    std::optional<uid_t> bOwner;
};

// Whether openOwnFolder follows the link along `way`; when it does not, the link is replaced by a folder
// of its own and what it led to is left as it was.
bool followsLinkAlong(const Way& way, const AccountDatabase& accounts) {
    Scratch scratch;
    const auto link = scratch.path / "at" / "hosts", target = scratch.path / "a" / "b" / "hosts";
    fs::create_directories(link.parent_path());
    fs::create_directories(target);
    fs::create_symlink(target, link);
    EXPECT_EQ(::chmod(target.c_str(), way.last), 0);
    EXPECT_EQ(::chmod(target.parent_path().c_str(), way.b), 0);
    EXPECT_EQ(::chmod((scratch.path / "a").c_str(), way.a), 0);
    if (way.bOwner) EXPECT_EQ(::chown(target.parent_path().c_str(), *way.bOwner, gid_t(-1)), 0) << std::strerror(errno);

    const int fd = openOwnFolder(link, 0755, LinkAtFolder::followIfOwn, accounts);
    EXPECT_GE(fd, 0) << std::strerror(-fd);
    struct stat opened {}, led {};
    const bool followed = fd >= 0 && ::fstat(fd, &opened) == 0 && ::stat(target.c_str(), &led) == 0 &&
                          opened.st_dev == led.st_dev && opened.st_ino == led.st_ino;
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fs::is_symlink(link), followed);
    EXPECT_TRUE(fs::is_directory(link));
    struct stat after {};
    EXPECT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, way.last);
    return followed;
}

} // namespace

// A link at a folder of another program's is followed only when no one else can swap any folder on the
// way to where it leads (as anyone can rename the user's folder out of a folder all may write) nor write
// into the last: each is the user's or root's and closed to others, but for a sticky folder on the way and
// the user's private group.
TEST(BridgeHostManifest, aLinkIsFollowedOnlyAlongFoldersNoOtherUserCanChange) {
    const Account me{"me", ::geteuid(), ::getegid()};
    const GroupEntry mine{"me", ::getegid(), {}};
    const auto privateGroup = accountsOf({me}, {mine});
    const auto sharedGroup = accountsOf({me, {"peer", ::geteuid() + 1, ::getegid()}}, {mine});
    struct Case {
        const char* name;
        Way way;
        const AccountDatabase* accounts; // the folders' group is the user's primary group
        bool followed;
    };
    const Case cases[] = {
        {"closed to others all the way", {}, &privateGroup, true},
        {"all may write the folder above", {.b = 0777}, &privateGroup, false},
        {"all may write a folder further up", {.a = 0777}, &privateGroup, false},
        {"all may write it, but it is sticky", {.a = 01777, .b = 01777}, &privateGroup, true},
        {"the user's private group may write them", {.a = 0775, .b = 0775, .last = 0770}, &privateGroup, true},
        {"a group another account has as primary may write above", {.b = 0775}, &sharedGroup, false},
        {"a group another account has as primary may write the last", {.last = 0770}, &sharedGroup, false},
        {"the last is sticky but all may write it", {.last = 01777}, &privateGroup, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(followsLinkAlong(c.way, *c.accounts), c.followed);
    }
}

// An account whose primary group is the user's is a member of it no listing shows: a folder that group
// may write is not the user's alone. The same folder is followed as long as no such account exists.
TEST(BridgeHostManifestAsRoot, aFolderWritableByAGroupAnotherAccountHasAsPrimaryIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root adds accounts";
    const auto grouped = fs::perms::owner_all | fs::perms::group_all;
    const std::string peer = "sweeply-trust-peer";
    const auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
    run("userdel " + peer); // left by a run that crashed
    ASSERT_EQ(run("useradd --no-create-home --no-user-group --gid " + std::to_string(::getegid()) +
                  " --shell /usr/sbin/nologin " + peer),
              0);
    manifestAtALink("chromium", chromiumHosts, Plant::folder, grouped, ::getegid(), false);
    EXPECT_EQ(run("userdel " + peer), 0);
    manifestAtALink("chromium", chromiumHosts, Plant::folder, grouped, ::getegid(), true);
}

// A folder on the way that belongs to another user, who can rename the user's folder out of it, is not
// trusted; one of root's is.
TEST(BridgeHostManifestAsRoot, aLinkThroughAnotherUsersFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder to another user";
    const auto accounts = accountsOf({{"me", 0, 0}}, {{"me", 0, {}}});
    EXPECT_FALSE(followsLinkAlong({.bOwner = 65534}, accounts));
    EXPECT_TRUE(followsLinkAlong({.bOwner = 0}, accounts));
}
TEST(BridgeConnectStep, oneStepPerBrowser) {
    BridgeInstall::ExtensionPlaces system{"/usr/share/chromium/extensions/sweeply-tab-bridge", "/x/ff.xpi", true, true};
    BridgeInstall::ExtensionPlaces beside{"/app/browser-extension/chromium", "/app/tab-bridge.xpi", false, false};
    struct Case {
        const char* id;
        const BridgeInstall::ExtensionPlaces* places;
        std::string step;
    };
    const Case cases[] = {
        {"chromium", &system, "Quit Chromium and open it again: it loads Sweeply's extension when it starts."},
        {"firefox-esr", &system,
         "Quit Firefox ESR and open it again: it loads Sweeply's extension when it starts."},
        {"chromium", &beside,
         "In Chromium, open chrome://extensions, turn on Developer mode, choose Load unpacked and pick "
         "/app/browser-extension/chromium."},
        {"brave-browser", &system,
         "In Brave, open brave://extensions, turn on Developer mode, choose Load unpacked and pick "
         "/usr/share/chromium/extensions/sweeply-tab-bridge."},
        {"microsoft-edge", &system,
         "In Microsoft Edge, open edge://extensions, turn on Developer mode, choose Load unpacked and pick "
         "/usr/share/chromium/extensions/sweeply-tab-bridge."},
        {"firefox", &system,
         "In Firefox, open about:debugging, choose This Firefox › Load Temporary Add-on… and pick /x/ff.xpi. "
         "Firefox forgets it when it quits."},
    };
    for (const auto& c : cases) EXPECT_EQ(BridgeInstall::connectStep(*knownBrowser(c.id), *c.places), c.step) << c.id;

    // A browser that is not running is to be started, never quit.
    const Case stopped[] = {
        {"firefox-esr", &system, "Open Firefox ESR: it loads Sweeply's extension when it starts."},
        {"chromium", &beside,
         "Open Chromium, then in it open chrome://extensions, turn on Developer mode, choose Load unpacked and "
         "pick /app/browser-extension/chromium."},
        {"firefox", &system,
         "Open Firefox, then in it open about:debugging, choose This Firefox › Load Temporary Add-on… and pick "
         "/x/ff.xpi. Firefox forgets it when it quits."},
    };
    for (const auto& c : stopped)
        EXPECT_EQ(BridgeInstall::connectStep(*knownBrowser(c.id), *c.places, false), c.step) << c.id;
}

TEST(BridgeConnectStep, probeFollowsTheBridge) {
    Scratch runtime;
    BrowserBridge bridge(runtime.path / "sweeply" / "b.sock", {});
    const auto probe = BridgeInstall::linkProbe(bridge, {"/c", "/f.xpi", true, true});
    EXPECT_EQ(probe("chromium"), (BrowserLink{false, "Quit Chromium and open it again: it loads Sweeply's extension when it starts."}));
    EXPECT_EQ(probe("org.example.unknown"), (BrowserLink{false, ""}));
    const auto stopped = BridgeInstall::linkProbe(bridge, {"/c", "/f.xpi", true, true},
                                                  [](const std::string& id) { return id != "chromium"; });
    EXPECT_EQ(stopped("chromium"), (BrowserLink{false, "Open Chromium: it loads Sweeply's extension when it starts."}));
}

TEST(BridgeExtensionState, readFromTheProfileFiles) {
    using J = nlohmann::json;
    struct Case {
        const char* name;
        BrowserFamily family;
        std::string text;
        std::optional<bool> off;
    };
    const Case cases[] = {
        {"Chromium as it wrote the profile: on", BrowserFamily::chromium, chromiumPreferences(), false},
        {"Chromium, turned off in chrome://extensions", BrowserFamily::chromium,
         chromiumPreferences([](J& e) { e["disable_reasons"] = J::array({1}); }), true},
        {"Chromium, off for another reason too", BrowserFamily::chromium, chromiumPreferences([](J& e) {
             e["disable_reasons"] = J::array({1, 8192});
         }),
         true},
        {"older Chromium: a mask and a state", BrowserFamily::chromium, chromiumPreferences([](J& e) {
             e["disable_reasons"] = 1;
             e["state"] = 0;
         }),
         true},
        {"older Chromium, turned on again", BrowserFamily::chromium, chromiumPreferences([](J& e) {
             e["disable_reasons"] = 0;
             e["state"] = 1;
         }),
         false},
        {"older Chromium: only the state", BrowserFamily::chromium,
         chromiumPreferences([](J& e) { e["state"] = 0; }), true},
        {"Chromium without our extension", BrowserFamily::chromium,
         R"({"extensions":{"settings":{"mhjfbmdgcfjbbpaeojofohoefgiehjai":{"disable_reasons":[1]}}}})",
         std::nullopt},
        {"a Preferences file with no extensions", BrowserFamily::chromium, R"({"profile":{"name":"Ann"}})",
         std::nullopt},
        {"cut short", BrowserFamily::chromium, chromiumPreferences().substr(0, 300), std::nullopt},
        {"Firefox as it wrote the profile: on", BrowserFamily::firefox, firefoxExtensions(), false},
        {"Firefox, turned off in about:addons", BrowserFamily::firefox, firefoxExtensions([](J& a) {
             a["userDisabled"] = true;
             a["active"] = false;
         }),
         true},
        {"Firefox, off for want of a signature is not the user's doing", BrowserFamily::firefox,
         firefoxExtensions([](J& a) {
             a["appDisabled"] = true;
             a["active"] = false;
         }),
         false},
        {"Firefox without our extension", BrowserFamily::firefox, R"({"schemaVersion":37,"addons":[]})",
         std::nullopt},
        {"not JSON", BrowserFamily::firefox, "[Profile0]\nPath=x\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BridgeInstall::turnedOffIn(c.family, c.text), c.off) << c.name;
}

TEST(BridgeExtensionState, followsTheFilesOfEveryProfile) {
    Scratch home;
    const auto h = home.path.string();
    const auto chromium = home.path / ".config" / "chromium";
    write(chromium / "Default" / "Preferences", chromiumPreferences());
    write(chromium / "Profile 2" / "Preferences", R"({"profile":{"name":"Work"}})");
    write(chromium / "Profile 2" / "Secure Preferences", chromiumPreferences());
    write(chromium / "System Profile" / "Preferences",
          chromiumPreferences([](nlohmann::json& e) { e["disable_reasons"] = {1}; }));
    const auto firefox = home.path / ".mozilla" / "firefox";
    write(firefox / "profiles.ini", "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abc.default-esr\n");
    write(firefox / "abc.default-esr" / "extensions.json", firefoxExtensions());

    EXPECT_EQ(BridgeInstall::extensionStateFiles(*knownBrowser("chromium"), h, ""),
              (std::vector<fs::path>{
                  chromium / "Default" / "Preferences", chromium / "Default" / "Secure Preferences",
                  chromium / "Profile 2" / "Preferences", chromium / "Profile 2" / "Secure Preferences"}));
    EXPECT_EQ(BridgeInstall::extensionStateFiles(*knownBrowser("firefox-esr"), h, ""),
              std::vector<fs::path>{firefox / "abc.default-esr" / "extensions.json"});

    const auto off = BridgeInstall::turnedOffReader(h, "");
    EXPECT_FALSE(off("chromium")) << "the system profile is not the user's";
    EXPECT_FALSE(off("firefox-esr"));
    EXPECT_FALSE(off("brave-browser")) << "no profile at all";

    // Turned off in one profile, then on again; each change is seen though the files keep their size.
    const auto touch = [](const fs::path& file, int step) {
        fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(step));
    };
    write(chromium / "Profile 2" / "Secure Preferences",
          chromiumPreferences([](nlohmann::json& e) { e["disable_reasons"] = {1}; }));
    touch(chromium / "Profile 2" / "Secure Preferences", 1);
    write(firefox / "abc.default-esr" / "extensions.json", firefoxExtensions([](nlohmann::json& a) {
              a["userDisabled"] = true;
              a["active"] = false;
          }));
    touch(firefox / "abc.default-esr" / "extensions.json", 1);
    EXPECT_TRUE(off("chromium"));
    EXPECT_TRUE(off("firefox-esr"));
    write(firefox / "abc.default-esr" / "extensions.json", firefoxExtensions([](nlohmann::json& a) {
              a["userDisabled"] = false;
              a["active"] = true;
          }));
    touch(firefox / "abc.default-esr" / "extensions.json", 2);
    EXPECT_FALSE(off("firefox-esr"));
    fs::remove(chromium / "Profile 2" / "Secure Preferences");
    EXPECT_FALSE(off("chromium")) << "a profile file that went away";
}

TEST(BridgeExtensionState, stepTurnsItOnInTheBrowsersOwnPage) {
    const BridgeInstall::ExtensionPlaces system{"/usr/share/chromium/extensions/sweeply-tab-bridge",
                                                "/x/ff.xpi", true, true};
    struct Case {
        const char* id;
        bool running;
        std::string step;
    };
    const Case cases[] = {
        {"chromium", true, "Turn on Sweeply's extension in chrome://extensions."},
        {"google-chrome", true, "Turn on Sweeply's extension in chrome://extensions."},
        {"brave-browser", true, "Turn on Sweeply's extension in brave://extensions."},
        {"microsoft-edge", true, "Turn on Sweeply's extension in edge://extensions."},
        {"firefox-esr", true, "Turn on Sweeply's extension in about:addons."},
        {"firefox-esr", false, "Open Firefox ESR, then turn on Sweeply's extension in about:addons."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BridgeInstall::connectStep(*knownBrowser(c.id), system, c.running, true), c.step) << c.id;

    Scratch runtime;
    BrowserBridge bridge(runtime.path / "sweeply" / "b.sock", {});
    const auto probe =
        BridgeInstall::linkProbe(bridge, system, {}, [](const std::string& id) { return id == "chromium"; });
    EXPECT_EQ(probe("chromium"),
              (BrowserLink{false, "Turn on Sweeply's extension in chrome://extensions.", true}));
    EXPECT_EQ(
        probe("firefox-esr"),
        (BrowserLink{false,
                     "Quit Firefox ESR and open it again: it loads Sweeply's extension when it starts."}));
}
