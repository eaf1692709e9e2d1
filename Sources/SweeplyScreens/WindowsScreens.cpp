// The Windows pane on its Windows and Spaces tabs, with a fixture sample of a working day.
#include <QTemporaryDir>
#include <filesystem>

#include "Base/MainQueue.hpp"
#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/SpacesSection.hpp"
#include "Panes/Windows/WindowListSection.hpp"
#include "Panes/Windows/WindowsView.hpp"
#include "Screens.hpp"
#include "WindowServer.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

Snapshot day(bool twoDisplays = false, bool extensionOff = false) {
    Snapshot s{.at = currentDate(), .me = 1000};
    s.axTrusted = true;
    s.focusedWindow = 101;
    const auto app = [&](std::int32_t pid, std::string name, std::optional<std::string> id, std::uint64_t rss) {
        s.apps.push_back(RunningApp{.pid = pid, .bundleID = id, .name = name});
        s.procs.push_back(Proc{.pid = pid, .ppid = 1, .uid = 1000, .name = name, .path = "/opt/" + name + "/" + name,
                               .rss = rss});
    };
    app(10, "Text Editor", "org.gnome.TextEditor", 180u << 20);
    app(20, "Files", "org.gnome.Nautilus", 96u << 20);
    app(30, "Terminal", "org.gnome.Terminal", 64u << 20);
    app(40, "Spreadsheet", "libreoffice-calc", 412u << 20);
    app(50, "Chromium", "chromium", 1800u << 20);
    const auto win = [&](std::uint32_t id, std::int32_t pid, std::string app, std::string title, bool ax = true) {
        s.windows.push_back(WindowInfo{.id = id, .pid = pid, .app = std::move(app), .title = std::move(title), .axSeen = ax});
    };
    win(101, 10, "Text Editor", "notes.md — ~/Projects/launch");
    win(102, 10, "Text Editor", "");
    win(103, 20, "Files", "Downloads");
    win(104, 30, "Terminal", "npm run dev — ~/Projects/site");
    win(105, 40, "Spreadsheet", "Quarterly budget with a title long enough to be cut at the end of its line", false);
    win(106, 50, "Chromium", "Docs - Chromium");
    s.spaces = std::vector<SpaceInfo>{{.id = 1, .display = "Main", .current = true, .displayName = "Built-in Display"},
                                      {.id = 2, .display = "Main", .displayName = "Built-in Display"},
                                      {.id = 3, .display = "Main", .displayName = "Built-in Display"},
                                      {.id = 4, .display = "Main", .displayName = "Built-in Display"}};
    s.windowSpaces = {{101, {1}}, {102, {1}}, {103, {2}}, {104, {1, 2, 3, 4}}, {105, {2}}, {106, {2}}};
    if (twoDisplays) {
        const ScreenFrame builtIn{0, 0, 1512, 982}, side{1512, 0, 2560, 1440};
        s.spaces = std::vector<SpaceInfo>{
            {.id = 1, .display = "Main", .current = true, .displayName = "Built-in Retina Display", .displayFrame = builtIn},
            {.id = 2, .display = "Main", .displayName = "Built-in Retina Display", .displayFrame = builtIn},
            {.id = 5, .display = "B2", .current = true, .displayName = "DELL U2720Q", .displayFrame = side},
            {.id = 6, .display = "B2", .type = 4, .displayName = "DELL U2720Q", .displayFrame = side}};
        s.windowSpaces = {{101, {1}}, {102, {1}}, {103, {2}}, {104, {5}}, {105, {6}}, {106, {5}}};
    }
    s.browserWindowOf = {{106, BrowserWindow{.browser = "chromium", .windowID = 1}}};
    for (int i = 0; i < 5; ++i)
        s.tabs.push_back(BrowserTab{.browser = "chromium", .windowID = 1, .index = i + 1,
                                    .url = "https://example.com/" + std::to_string(i)});
    if (extensionOff) s.automationDenied = {"chromium"};
    return s;
}

QWidget* pane(WindowsTab tab, bool twoDisplays = false, bool extensionOff = false) {
    static QTemporaryDir dirs;
    static int n = 0;
    static std::vector<std::shared_ptr<Engine>> engines; // live as long as the pictures
    static const auto server = connectX11(std::string(":65000"));
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / std::to_string(n++);
    std::filesystem::create_directories(dir);
    auto engine = Engine::create(Store{dir}, currentDate, [twoDisplays, extensionOff] { return day(twoDisplays, extensionOff); }, nullptr,
                                 Calendar::system(), nullptr, std::make_shared<ManualQueue>(), 1000);
    engines.push_back(engine);
    engine->tick(day(twoDisplays, extensionOff));
    engine->queue({Pick::window(103)});
    auto* view = new WindowsView(PaneContext{.engine = engine, .toaster = std::make_shared<Toaster>()},
                                 std::make_shared<Focus>(*server));
    view->select(tab);
    for (auto* w : view->findChildren<QWidget*>()) {
        if (auto* list = dynamic_cast<WindowListView*>(w)) {
            list->picks().toggle(101, true, false, list->selectable());
            list->picks().toggle(103, true, false, list->selectable());
            list->rebuild();
        }
        if (auto* spaces = dynamic_cast<SpacesView*>(w)) spaces->toggle(2);
    }
    return view;
}

const AddScreen windows("windows-pane", [] { return pane(WindowsTab::windows); }, QSize(1100, 760));
const AddScreen spaces("windows-spaces", [] { return pane(WindowsTab::spaces); }, QSize(1100, 760));
// Chromium without the extension: its window's refusal shown whole in the next-run column.
const AddScreen unconnected("windows-pane-extension-off-1440x900", [] { return pane(WindowsTab::windows, false, true); },
                            QSize(1440, 900));
const AddScreen displays("windows-spaces-displays", [] { return pane(WindowsTab::spaces, true); }, QSize(1100, 760));

} // namespace
