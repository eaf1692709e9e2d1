// The Browser tabs and Closed tabs lists with fixture tabs and a fixture closed-tab log.
#include <QCheckBox>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <filesystem>

#include "Base/Json.hpp"
#include "Base/MainQueue.hpp"
#include "Browser/BridgeInstall.hpp"
#include "Engine/Engine.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/Toast.hpp"
#include "Model/RunLog.hpp"
#include "Model/Store.hpp"
#include "Panes/Windows/BrowserTabsList.hpp"
#include "Panes/Windows/ClosedTabsList.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

const std::string chrome = "google-chrome";
const std::string firefox = "firefox-esr";

Date now() { return *parseIso("2026-12-14T15:30:00Z"); }

std::filesystem::path freshDir() {
    static QTemporaryDir dirs;
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("tabs" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    return dir;
}

std::shared_ptr<Engine> engineWith(const std::vector<ClosedTab>& newestFirst, bool browsersWatched = true) {
    const auto dir = freshDir();
    if (!newestFirst.empty())
        Store{dir}.appendLines(std::vector<ClosedTab>(newestFirst.rbegin(), newestFirst.rend()), closedTabLogFile);
    auto queue = std::make_shared<ManualQueue>();
    auto clock = std::make_shared<Date>(now());
    auto engine = Engine::create(
        Store{dir}, [clock] { return *clock; }, [] { return Snapshot{}; }, nullptr, Calendar::zone("Europe/Berlin"),
        nullptr, queue, 501);
    if (!browsersWatched) {
        Config c = engine->config();
        c.browsers.clear();
        engine->update(c);
    }
    return engine;
}

BrowserTab tab(const std::string& browser, std::int64_t window, int id, std::string url, std::string title,
               bool active = false, bool front = false) {
    return BrowserTab{.browser = browser,
                      .windowID = window,
                      .tabID = std::to_string(id),
                      .index = id,
                      .url = std::move(url),
                      .title = std::move(title),
                      .active = active,
                      .front = front};
}

Snapshot sample(Date at, std::vector<BrowserTab> tabs, double chromeCPU) {
    Snapshot s;
    s.at = at;
    s.me = 501;
    s.axTrusted = true;
    s.boot = *parseIso("2026-12-01T00:00:00Z");
    s.session = 77;
    s.procs = {Proc{.pid = 200, .ppid = 1, .uid = 501, .name = "chrome", .path = "/opt/google/chrome/chrome",
                    .cpu = chromeCPU, .rss = 1'610'612'736},
               Proc{.pid = 300, .ppid = 1, .uid = 501, .name = "firefox-esr",
                    .path = "/usr/lib/firefox-esr/firefox-esr", .cpu = 10, .rss = 412'000'000}};
    s.apps = {RunningApp{.pid = 200, .bundleID = chrome, .name = "Google Chrome"},
              RunningApp{.pid = 300, .bundleID = firefox, .name = "Firefox ESR"}};
    s.tabs = std::move(tabs);
    return s;
}

std::vector<BrowserTab> fixtureTabs() {
    return {
        tab(chrome, 1, 11, "https://docs.example.org/guide/getting-started", "Getting started · Example Docs", true, true),
        tab(chrome, 1, 12, "https://news.example.com/2026/12/the-long-story-about-tidy-desktops-and-why-they-matter",
            "The long story about tidy desktops and why they matter to people who keep forty tabs open"),
        tab(chrome, 1, 13, "https://mail.example.com/inbox", "Inbox (3)"),
        tab(chrome, 2, 21, "https://video.example.net/watch?v=abc123", ""),
        tab(chrome, 2, 22, "https://shop.example.com/cart", "Your cart"),
        tab(firefox, 5, 1, "https://recipes.example.com/soup", "Winter soup"),
        tab(firefox, 5, 2, "https://weather.example.com/berlin", "Weather · Berlin", true, true),
    };
}

// A watched browser sampled three times, so tabs were last viewed at different moments; one tab queued
// by hand, one site always kept.
std::shared_ptr<Engine> tabsEngine() {
    auto engine = engineWith({});
    auto tabs = fixtureTabs();
    Config c = engine->config();
    c.browsers = {chrome, firefox};
    c.allowlist.sites = {"shop.example.com"};
    engine->update(c);
    // A sample a minute, as the app takes them: tabs first seen at different times were last viewed then.
    for (int minute = -185; minute <= 0; ++minute) {
        std::vector<BrowserTab> open{tabs[1], tabs[2], tabs[5]};
        if (minute >= -47) open = {tabs[1], tabs[2], tabs[3], tabs[5], tabs[6]};
        if (minute >= -3) open = tabs;
        engine->tick(sample(addSeconds(now(), 60.0 * minute), open, 100 + 8.0 * (minute + 185)));
    }
    engine->queue({Pick::tab(tabs[3])});
    return engine;
}

QWidget* framed(QWidget* list) {
    auto* frame = new QWidget;
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(24, 20, 24, 16);
    v->addWidget(list);
    return frame;
}

BrowserTabsDeps noDesktop() { return {.activate = [](std::int32_t) { return false; }, .runScript = {}}; }

ReopenWorkspace noBrowsers() {
    return {.application = [](const std::string&) { return std::optional<std::string>(); },
            .defaultBrowser = [] { return std::optional<std::string>(); },
            .knownProfiles = [](const std::string&) { return BrowserProfiles::Names{}; },
            .launch = [](const std::string&, const std::vector<std::string>&) { return false; }};
}

QWidget* browserTabs(const QString& query, int picks) {
    static std::vector<std::shared_ptr<Engine>> keep; // the engines outlive their screens
    keep.push_back(tabsEngine());
    auto* list = new BrowserTabsList(keep.back(), std::make_shared<Toaster>(), noDesktop());
    list->setQuery(query);
    for (int i = 0; i < picks && i < int(list->derived().pickable.size()); ++i)
        if (auto* box = list->boxOf(list->derived().pickable[std::size_t(i)])) box->click();
    QCoreApplication::processEvents();
    return framed(list);
}

const AddScreen tabsList("browser-tabs-list", [] { return browserTabs({}, 2); }, QSize(1080, 640));
const AddScreen tabsSearch("browser-tabs-search", [] { return browserTabs(QStringLiteral("example.com"), 0); },
                           QSize(1080, 520));
const AddScreen tabsNoMatch("browser-tabs-no-match", [] { return browserTabs(QStringLiteral("zebra"), 0); },
                            QSize(1080, 300));
const AddScreen tabsUnavailable("browser-tabs-unavailable", [] {
    static std::vector<std::shared_ptr<Engine>> keep;
    keep.push_back(engineWith({}));
    return framed(new BrowserTabsList(keep.back(), std::make_shared<Toaster>(), noDesktop()));
}, QSize(1080, 200));
const AddScreen tabsUnwatched("browser-tabs-unwatched", [] {
    static std::vector<std::shared_ptr<Engine>> keep;
    keep.push_back(engineWith({}, false));
    return framed(new BrowserTabsList(keep.back(), std::make_shared<Toaster>(), noDesktop()));
}, QSize(1080, 200));

// Chrome runs with Sweeply's extension turned off: the list says why its tabs are missing.
const AddScreen tabsExtensionOff(
    "browser-tabs-extension-off",
    [] {
        static std::vector<std::shared_ptr<Engine>> keep;
        auto engine = engineWith({});
        Config c = engine->config();
        c.browsers = {chrome, firefox};
        engine->update(c);
        const auto tabs = fixtureTabs();
        engine->tick(sample(now(), {tabs[5], tabs[6]}, 100));
        keep.push_back(engine);
        auto deps = noDesktop();
        deps.link = [](const std::string& id) {
            if (id != chrome) return BrowserLink{true, ""};
            return BrowserLink{false, BridgeInstall::connectStep(*knownBrowser(id), {}, true, true), true};
        };
        return framed(new BrowserTabsList(keep.back(), std::make_shared<Toaster>(), std::move(deps)));
    },
    QSize(1080, 360));

// The log holds UUIDs; the fixture names its entries by short names.
std::string uid(const std::string& name) {
    std::string hex;
    for (unsigned char c : name) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    hex.resize(12, '0');
    return "00000000-0000-4000-8000-" + hex;
}

ClosedTab closed(const std::string& id, int minutesAgo, const std::string& browser, std::string url, std::string title,
                 std::optional<std::string> group = std::nullopt, std::optional<BrowserProfile> profile = std::nullopt) {
    if (group) group = uid(*group);
    return ClosedTab{.id = uid(id),
                     .at = addSeconds(now(), -60.0 * minutesAgo),
                     .browser = browser,
                     .url = std::move(url),
                     .title = std::move(title),
                     .profile = std::move(profile),
                     .group = std::move(group)};
}

std::vector<ClosedTab> fixtureLog() {
    const BrowserProfile work{"Profile 2", "Work"};
    return {
        closed("C1", 12, chrome, "https://tracker.example.com/issue/4211", "Issue 4211: Window rows lose focus", {}, work),
        closed("W3", 95, chrome, "https://calendar.example.com/week", "Calendar · Week 51", "G1", work),
        closed("W2", 95, chrome, "https://docs.example.org/handbook/travel", "Travel handbook", "G1", work),
        closed("W1", 95, chrome, "https://mail.example.com/inbox", "Inbox (12)", "G1", work),
        closed("S1", 180, firefox, "https://recipes.example.com/bread", "Sourdough bread, step by step"),
        closed("C2", 600, chrome, "chrome://settings/", "Settings"),
        closed("V3", 1500, chrome, "https://a.example.com/", "Alpha", "G2"),
        closed("V2", 1500, chrome, "https://b.example.com/", "", "G2"),
        closed("V1", 1500, chrome, "https://c.example.com/", "Gamma", "G2"),
        closed("S2", 2900, firefox, "https://www.example.com/a/very/long/address/that/keeps/going/and/going", ""),
    };
}

QWidget* closedTabs(const std::vector<ClosedTab>& log, bool openWindow, std::vector<std::string> picks) {
    static std::vector<std::shared_ptr<Engine>> keep;
    keep.push_back(engineWith(log));
    std::unordered_set<std::string> expanded;
    if (openWindow) expanded.insert(uid("G1"));
    auto* list = new ClosedTabsList(keep.back(), std::make_shared<Toaster>(), noBrowsers(), expanded);
    for (const auto& id : picks)
        if (auto* box = list->boxOf(uid(id))) box->click();
    QCoreApplication::processEvents();
    return framed(list);
}

const AddScreen closedList("closed-tabs-list", [] { return closedTabs(fixtureLog(), true, {"W1", "S1"}); },
                           QSize(1080, 700));
const AddScreen closedFolded("closed-tabs-folded", [] { return closedTabs(fixtureLog(), false, {}); },
                             QSize(1080, 560));
const AddScreen closedEmpty("closed-tabs-empty", [] { return closedTabs({}, false, {}); }, QSize(1080, 160));

} // namespace
