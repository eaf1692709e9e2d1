#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/AppLayout.hpp"
#include "Base/Json.hpp"
#include "Browser/BridgeInstall.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/KnownBrowsers.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "DesktopEntries.hpp"
#include "LoginItem.hpp"
#include "Model/Shell.hpp"
#include "Modules/CertificatesApi.hpp"
#include "Modules/RateChartApi.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"
#include "Shared/XDisplay.hpp"
#include "Shell/AppIcon.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

bool waitFor(const std::function<bool()>& ready, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// One install of the build into a prefix of its own, shared by the tests below: the real cmake --install.
class InstalledTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<TempDir>();
        prefix_ = root_->path / "usr";
        const auto result = Shell::run(
            {SWEEPLY_CMAKE, "--install", SWEEPLY_BUILD_DIR, "--prefix", prefix_.string()}, std::nullopt, 300);
        installed_ = result && result->status == 0;
        if (!installed_) log_ = result ? result->out + result->err : "cmake did not start";
    }
    static void TearDownTestSuite() { root_.reset(); }
    void SetUp() override { ASSERT_TRUE(installed_) << log_; }

    static fs::path program() { return prefix_ / "bin/sweeply"; }
    static fs::path companions() { return prefix_ / "lib/sweeply"; }

    static inline std::unique_ptr<TempDir> root_;
    static inline fs::path prefix_;
    static inline bool installed_ = false;
    static inline std::string log_;
};

bool executable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH);
}

} // namespace

// Every file lands where the app (from its own real path), the browsers and the desktop look for it.
TEST_F(InstalledTree, laysOutEachFileWhereItIsLookedFor) {
    const auto places = AppLayout::of(program().string());
    EXPECT_TRUE(places.installed);
    EXPECT_EQ(places.companions, companions().string());
    EXPECT_EQ(places.data, (prefix_ / "share/sweeply").string());

    for (const std::string& name : {std::string(ProxyHelperIDs::programName), std::string("sweeply-proxy"),
                                    std::string(BridgeWire::hostProgram)})
        EXPECT_TRUE(executable(companions() / name)) << name;
    EXPECT_TRUE(executable(program()));
    // Each module loads from the installed tree and has its entry point.
    const std::pair<const char*, const char*> modules[] = {{certificatesModuleFile, certificatesModuleEntry},
                                                           {rateChartModule, rateChartEntry},
                                                           {"sweeply-http.so", "sweeply_http"}};
    for (const auto& [file, entry] : modules) {
        void* handle = ::dlopen((companions() / file).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << file << ": " << ::dlerror();
        EXPECT_NE(::dlsym(handle, entry), nullptr) << file;
    }

    const fs::path data = places.data;
    for (const char* file :
         {"browser-extension/chromium/manifest.json", "browser-extension/chromium/background.js",
          "browser-extension/firefox/tab-bridge.xpi", "gnome-shell/window-bridge@sweeply.org/extension.js",
          "gnome-shell/window-bridge@sweeply.org/metadata.json", "kwin/windows.js"})
        EXPECT_TRUE(fs::is_regular_file(data / file)) << file;

    // The machine-wide host manifests name the installed host, and only our extension.
    const auto host = (companions() / BridgeWire::hostProgram).string();
    const auto manifestName = std::string(BridgeWire::hostName) + ".json";
    const auto chromium = prefix_ / "etc/chromium/native-messaging-hosts" / manifestName;
    EXPECT_TRUE(fs::is_symlink(chromium)); // no file of its own in /etc, which removal would leave behind
    EXPECT_EQ(nlohmann::json::parse(fileText(chromium), nullptr, false),
              nlohmann::json::parse(BridgeInstall::hostManifest(BrowserFamily::chromium, host)));
    EXPECT_EQ(nlohmann::json::parse(fileText(prefix_ / "lib/mozilla/native-messaging-hosts" / manifestName),
                                    nullptr, false),
              nlohmann::json::parse(BridgeInstall::hostManifest(BrowserFamily::firefox, host)));
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/chromium/extensions/sweeply-tab-bridge/manifest.json"));
    EXPECT_TRUE(
        fs::is_regular_file(prefix_ / "lib/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}" /
                            (std::string(BridgeWire::firefoxExtensionID) + ".xpi")));

    // The menu entry starts the program by name, with the icon and metadata of the same id.
    const std::string id = desktopID;
    const auto entryFile = prefix_ / "share/applications" / (id + ".desktop");
    const auto entry = parseDesktopEntry(fileText(entryFile), id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->exec, program().filename().string());
    EXPECT_EQ(entry->icon, id);
    EXPECT_TRUE(entry->launchable);
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor/scalable/apps" / (id + ".svg")));
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const auto dir = std::to_string(size) + "x" + std::to_string(size);
        const QImage icon(QString::fromStdString(
            (prefix_ / "share/icons/hicolor" / dir / "apps" / (id + ".png")).string()));
        EXPECT_EQ(icon.size(), QSize(size, size)) << dir;
    }
    const auto metainfo = prefix_ / "share/metainfo" / (id + ".metainfo.xml");
    const auto meta = fileText(metainfo);
    EXPECT_NE(meta.find("<id>" + id + "</id>"), std::string::npos);
    EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(meta.find("<binary>" + program().filename().string() + "</binary>"), std::string::npos);

    // The desktop's own validators.
    const std::vector<std::vector<std::string>> validators{
        {"/usr/bin/desktop-file-validate", entryFile.string()},
        {"/usr/bin/appstreamcli", "validate", "--no-net", metainfo.string()}};
    for (const auto& command : validators) {
        if (::access(command.front().c_str(), X_OK) != 0) {
            ADD_FAILURE() << command.front() << " is missing (scripts/setup installs it)";
            continue;
        }
        const auto result = Shell::run(command, std::nullopt, 120);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 0) << command.front() << ": " << result->out << result->err;
    }
}

// Started from the tree, the app knows it runs installed: the autostart entry of a copy that went away
// is rewritten for it, the browsers' host manifests name its host, its window carries the class the menu
// entry names, and its helper serves exactly it.
TEST_F(InstalledTree, theInstalledAppRunsFromItsOwnTree) {
    TempDir dir;
    const auto home = dir.path / "home";
    const auto config = home / ".config";
    const auto autostart = config / "autostart/Sweeply.desktop";
    fs::create_directories(autostart.parent_path());
    std::ofstream(autostart) << AutostartEntry::text((dir.path / "old build/Sweeply").string());
    fs::create_directories(dir.path / "runtime");
    fs::permissions(dir.path / "runtime", fs::perms::owner_all);
    std::vector<std::string> env{"HOME=" + home.string(),
                                 "XDG_CONFIG_HOME=" + config.string(),
                                 "XDG_RUNTIME_DIR=" + dir / "runtime",
                                 "SWEEPLY_DATA=" + dir / "data",
                                 "ASAN_OPTIONS=detect_leaks=0",
                                 "SWEEPLY_SPEED_DIRECTORY=http://127.0.0.1:9",
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir / "no-bus",
                                 "GSETTINGS_BACKEND=memory"};

    std::optional<sweeply::testing::XDisplay> x;
    if (sweeply::testing::XDisplay::available(false)) x.emplace("1024x768x24", false);
    const bool onX = x && x->name();
    env.push_back(onX ? "QT_QPA_PLATFORM=xcb" : "QT_QPA_PLATFORM=offscreen");
    if (onX) env.push_back("DISPLAY=" + *x->name());

    const pid_t app = spawnWithEnv({program().string()}, env);
    ASSERT_GT(app, 0);
    std::shared_ptr<void> stopApp(nullptr, [app](void*) { stop(app); });
    EXPECT_TRUE(waitFor([&] { return fs::exists(dir.path / "data/config.json"); }, 60))
        << "the app did not start";
    EXPECT_TRUE(waitFor([&] { return fileText(autostart) == AutostartEntry::text(program().string()); }, 60))
        << fileText(autostart);

    const auto browsers = installedBrowsers(defaultInstallPlaces());
    for (const auto& [family, folder] :
         BridgeInstall::userManifestFolders(browsers, home.string(), config.string())) {
        const auto file = folder / (std::string(BridgeWire::hostName) + ".json");
        EXPECT_TRUE(waitFor([&] { return fs::exists(file); }, 60)) << file;
        const auto manifest = nlohmann::json::parse(fileText(file), nullptr, false);
        EXPECT_EQ(manifest.value("path", ""), (companions() / BridgeWire::hostProgram).string()) << file;
    }

    // The menu entry's StartupWMClass is the class of the window the installed program opens.
    const auto entry = fileText(prefix_ / "share/applications" / (std::string(desktopID) + ".desktop"));
    const auto at = entry.find("\nStartupWMClass=");
    ASSERT_NE(at, std::string::npos);
    const auto wmClass = entry.substr(at + 16, entry.find('\n', at + 1) - at - 16);
    if (onX && ::access("/usr/bin/xdotool", X_OK) == 0 && ::access("/usr/bin/xprop", X_OK) == 0) {
        // xdotool matches without regard to case; the desktop does not, so the class is read exactly.
        Environment xenv{{"DISPLAY", *x->name()}, {"PATH", "/usr/bin:/bin"}};
        const auto classes = [&] {
            std::vector<std::string> out;
            const auto found = Shell::run({"/usr/bin/xdotool", "search", "--class", wmClass}, xenv, 10);
            std::istringstream ids(found ? found->out : "");
            for (std::string id; ids >> id;)
                if (const auto prop = Shell::run({"/usr/bin/xprop", "-id", id, "WM_CLASS"}, xenv, 10)) {
                    // WM_CLASS(STRING) = "instance", "Class"
                    const auto quote = prop->out.rfind("\", \"");
                    if (quote != std::string::npos)
                        out.push_back(prop->out.substr(quote + 4, prop->out.rfind('"') - quote - 4));
                }
            return out;
        };
        EXPECT_TRUE(waitFor(
            [&] {
                const auto found = classes();
                return std::find(found.begin(), found.end(), wmClass) != found.end();
            },
            60))
            << "no window of class " << wmClass;
    }

    // The installed helper, started as the app starts it, trusts the installed program and serves only it.
    const auto socket = ProxyHelperIDs::socketPath((dir.path / "runtime").c_str());
    ASSERT_TRUE(socket);
    const pid_t helper = spawnWithEnv(
        {(companions() / ProxyHelperIDs::programName).string(), "--app", program().string()}, env);
    ASSERT_GT(helper, 0);
    std::shared_ptr<void> stopHelper(nullptr, [helper](void*) { stop(helper); });
    ASSERT_TRUE(waitFor([&] { return fs::exists(*socket); }, 60)) << "the helper did not listen";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket->c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto request = encodeRecord(HelperRequest{.call = HelperCall::status}) + "\n";
    [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        char buf[512];
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto decoded = decodeJson<HelperReply>(reply.substr(0, reply.find('\n')));
    ASSERT_TRUE(decoded) << reply;
    // This test is not the app: turned away by name, which only a trusted installed program gets.
    EXPECT_EQ(decoded->refused, "it serves only the Sweeply installed at " + program().string());
}
