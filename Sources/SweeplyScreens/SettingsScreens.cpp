// The Settings pane with fixture settings: the schedule, browsers, windows, project folders, allowlist
// and idle-limits tabs, and the custom-duration popover.
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Browser/BridgeInstall.hpp"
#include "Browser/KnownBrowsers.hpp"
#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "LoginItem.hpp"
#include "Panes/Settings/IdleLimitsSection.hpp"
#include "Panes/Settings/RulesView.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

class ShownLogin : public LoginItem {
  public:
    Status status() const override { return Status::enabled; }
    std::optional<std::string> enable() override { return std::nullopt; }
    std::optional<std::string> disable() override { return std::nullopt; }
};

// An engine of its own over a fresh data folder, with the fixture settings applied.
std::shared_ptr<Engine> engine(const std::function<void(Config&)>& edit) {
    static QTemporaryDir dirs;
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("settings" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    auto e = Engine::create(Store{dir}, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(), nullptr,
                            std::make_shared<ManualQueue>());
    Config c = e->config();
    edit(c);
    e->update(c);
    return e;
}

RulesView* pane(RulesTab tab, const std::function<void(Config&)>& edit,
                const std::function<void(RulesView&)>& then = {}, BrowserLinkProbe link = {},
                std::vector<std::string> installed = {"chromium", "google-chrome", "firefox-esr"}) {
    QSettings().setValue(QString::fromUtf8(Rules::settingsKey), QString::fromUtf8(toRaw(tab).data()));
    auto* view = new RulesView(engine(edit), std::make_shared<Toaster>(),
                               {.login = std::make_shared<ShownLogin>(),
                                .home = "/home/ada",
                                .installedBrowsers = [installed] { return installed; },
                                .browserLink = std::move(link)});
    if (then) then(*view);
    return view;
}

const QSize paneSize(880, 640);

const AddScreen schedule("settings-schedule", [] { return pane(RulesTab::schedule, [](Config&) {}); }, paneSize);

// The window at its narrowest with the sidebar shown: the tab strip scrolls instead of squeezing.
const AddScreen narrow("settings-narrow",
                       [] { return pane(RulesTab::protected_, [](Config&) {}, [](RulesView& v) { v.setTab(RulesTab::limits); }); },
                       QSize(620, 560));

// Chromium connected by the machine-wide install, Firefox ESR with the extension turned off by its user, the
// others each waiting for the step the app gives.
BrowserLink fixtureLink(const std::string& id) {
    if (id == "chromium") return {true, ""};
    const BridgeInstall::ExtensionPlaces places{.chromiumFolder = "/usr/share/chromium/extensions/sweeply-tab-bridge",
                                                .firefoxPackage = "/usr/local/lib/sweeply/tab-bridge.xpi"};
    const auto* known = knownBrowser(id);
    if (id == "firefox-esr") return {false, BridgeInstall::connectStep(*known, places, true, true), true};
    return {false, known ? BridgeInstall::connectStep(*known, places) : std::string()};
}

const AddScreen browsers("settings-browsers",
                         [] {
                             return pane(
                                 RulesTab::browsers,
                                 [](Config& c) { c.browsers = {"chromium", "firefox-esr", "com.google.Chrome"}; }, {},
                                 fixtureLink);
                         },
                         paneSize);

const AddScreen browsersConnected("settings-browsers-connected",
                                  [] {
                                      return pane(
                                          RulesTab::browsers, [](Config& c) { c.browsers = {"chromium"}; }, {},
                                          [](const std::string&) { return BrowserLink{true, ""}; });
                                  },
                                  paneSize);

const AddScreen browsersNone("settings-browsers-none",
                             [] {
                                 return pane(RulesTab::browsers, [](Config&) {}, [](RulesView&) {},
                                             [](const std::string&) { return BrowserLink{}; }, {});
                             },
                             paneSize);

// Where this session's windows are read from (the session the screens run in).
const AddScreen windowsSource("settings-windows", [] { return pane(RulesTab::windows, [](Config&) {}); }, paneSize);

const AddScreen folders("settings-disk",
                        [] {
                            return pane(
                                RulesTab::disk,
                                [](Config& c) {
                                    c.projectRoots = {"~/Projects", "~/Code/clients/a-rather-long-folder-name/app",
                                                      "/srv/work"};
                                },
                                [](RulesView& v) { v.addRoot("/etc"); });
                        },
                        paneSize);

const AddScreen allowlist(
    "settings-allowlist",
    [] {
        return pane(
            RulesTab::allowlist,
            [](Config& c) {
                c.allowlist = {.apps = {"org.example.Editor", "Terminal"},
                               .processes = {"/usr/bin/postgres", "redis-server"},
                               .sites = {"docs.example.com"},
                               .paths = {"~/Documents/Taxes", "/srv/shared/a/very/long/path/that/keeps/going/and/going/"
                                                              "until/it/has/to/wrap/onto/another/line"}};
            },
            [](RulesView& v) {
                v.picks().picked = {{KeepKind::app, "Terminal"}, {KeepKind::site, "docs.example.com"}};
                v.picksChanged();
                v.addPaths({"/home/ada/gone"});
            });
    },
    QSize(880, 760));

const AddScreen emptyAllowlist("settings-allowlist-empty",
                               [] { return pane(RulesTab::allowlist, [](Config& c) { c.allowlist = {}; }); },
                               QSize(880, 360));

const AddScreen limits("settings-idle-limits",
                       [] {
                           return pane(RulesTab::limits, [](Config& c) {
                               c.limits.windowIdle = 5400;
                               c.limits.tabIdle = 2592000;
                               c.limits.cpuHogShare = 0.125;
                           });
                       },
                       paneSize);

const AddScreen custom("settings-custom-duration", [] {
    auto* view = new CustomDurationView(5400, [](double) {}, [] {});
    view->setWindowFlags(Qt::Widget); // drawn in place instead of as a popup window
    return view;
});

} // namespace
