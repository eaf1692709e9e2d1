// The tray popover, the Overview's banners and permission cards, the "Needs you" section and the
// permission guide's panel, with fixture engines.
#include <QTemporaryDir>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "Alerts/AlertInbox.hpp"
#include "Base/Json.hpp" // the fixtures save documents through the store
#include "Base/MainQueue.hpp"
#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Model/Memory.hpp"
#include "Model/RunLog.hpp"
#include "Panes/Overview/OverviewCards.hpp"
#include "Screens.hpp"
#include "Shell/Banners.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/PermissionGuideHost.hpp"
#include "Shell/SpeedSource.hpp"
#include "Shell/TrayItem.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

const Date start = *parseIso("2026-03-04T09:00:00Z");

struct Fixture {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Date> clock;
};

std::filesystem::path freshDir() {
    static QTemporaryDir dirs;
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("tray" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    return dir;
}

Snapshot office(Date when, const std::vector<std::uint32_t>& ids) {
    Snapshot s;
    s.at = when;
    s.me = 501;
    s.axTrusted = true;
    s.trashReadable = true;
    s.frontPID = 100;
    s.procs = {Proc{.pid = 100, .ppid = 1, .uid = 501, .name = "Editor", .path = "/usr/bin/editor"}};
    s.apps = {RunningApp{.pid = 100, .bundleID = "org.example.Editor", .name = "Editor"}};
    for (auto id : ids)
        s.windows.push_back(
            WindowInfo{.id = id, .pid = 100, .app = "Editor", .title = "notes " + std::to_string(id), .axSeen = true});
    s.health = {.pressure = 2, .memUsed = 11ull << 30, .memTotal = 16ull << 30, .cpu = 0.29, .diskFree = 182'400'000'000,
                .diskTotal = 494'000'000'000};
    return s;
}

// An engine past its learning day; with `held`, two windows idle long enough that the next slot holds.
Fixture engine(bool held, bool readOnly = false) {
    const auto dir = freshDir();
    Store{dir}.save(Config::fresh(start - std::chrono::hours(48)), "config.json");
    if (readOnly) {
        // A setting of the wrong type needs a repair, and a folder in the backup's place stops it.
        auto text = Store::encode(Config::fresh(start - std::chrono::hours(48)));
        const std::string from = "\"scheduleMinutes\":15";
        text.replace(text.find(from), from.size(), "\"scheduleMinutes\":\"often\"");
        std::ofstream(dir / "config.json") << text;
        std::filesystem::create_directories(dir / "config.json.bad" / "keep");
    }
    Store{dir}.save(ScheduleState{.lastWeeklyRun = start - std::chrono::hours(1)}, "schedule.json");
    auto clock = std::make_shared<Date>(start);
    auto e = Engine::create(Store{dir}, [clock] { return *clock; }, [clock] { return office(*clock, {11, 12, 13}); },
                            [](std::vector<Action> a) {
                                std::vector<ActionResult> r;
                                for (auto& x : a) r.push_back({x, "done", std::nullopt, std::nullopt});
                                return r;
                            },
                            Calendar::zone("Europe/Berlin"), nullptr, std::make_shared<ManualQueue>());
    if (held) {
        e->pause(std::nullopt);
        e->tick(office(*clock, {11, 12}));
        const auto walk = [&](Date until, const std::vector<std::uint32_t>& ids) {
            while (*clock < until) {
                *clock += std::chrono::minutes(1);
                e->tick(office(*clock, ids));
            }
        };
        walk(*clock + std::chrono::hours(2), {11, 12});
        e->resume();
        walk(e->nextRunAt(), {11, 12, 13});
    } else {
        e->tick(office(*clock, {11, 12, 13}));
    }
    return {e, clock};
}

class FixedSpeed : public SpeedSource {
  public:
    std::optional<SpeedResult> result;
    std::optional<SpeedResult> fresh() const override { return result; }
    SpeedBudget budget() const override { return SpeedBudget{.month = result ? "2026-03" : ""}; }
    Observers& observers() override { return obs_; }

  private:
    Observers obs_;
};

MenuBarHooks hooks(const Fixture& f) {
    MenuBarHooks h;
    h.now = [clock = f.clock] { return *clock; };
    h.calendar = Calendar::zone("Europe/Berlin");
    h.locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    h.nextRunCard = [engine = f.engine] { return new NextRunCardView(engine, false); }; // as the app has it
    return h;
}

QWidget* popover(bool paused, bool tested) {
    static std::vector<Fixture> keep; // the views observe their engines for as long as the program runs
    keep.push_back(engine(paused));
    const auto& f = keep.back();
    auto speed = std::make_shared<FixedSpeed>();
    if (tested) speed->result = SpeedResult{.down = 87'000'000, .up = 9'400'000};
    if (paused) f.engine->pause(addSeconds(*f.clock, 3600));
    return new MenuBarView(f.engine, speed, hooks(f));
}

BannerContext context(const Fixture& f) {
    static std::vector<std::shared_ptr<PermissionGuideHost>> guides;
    guides.push_back(std::make_shared<PermissionGuideHost>(GuideHooks{.engine = f.engine, .panel = false}));
    return {.engine = f.engine,
            .toaster = std::make_shared<Toaster>(),
            .guide = guides.back(),
            .dataDir = "/home/ada/.local/share/Sweeply",
            .trash = "/home/ada/.local/share/Trash",
            .downloads = "/home/ada/Downloads"};
}

QWidget* column(std::initializer_list<QWidget*> items) {
    auto* w = new QWidget;
    w->setFixedWidth(640);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    for (auto* i : items) v->addWidget(i);
    v->addStretch(1);
    // Wrapped texts need the height for this width; the picture frame only asks for a size hint.
    w->ensurePolished();
    w->setMinimumHeight(w->heightForWidth(640));
    return w;
}

// The tray icon in each state, plain and with an unread alert, at both densities.
const AddScreen trayIcons("tray-icons", [] {
    auto* w = new QWidget;
    auto* grid = new QGridLayout(w);
    int col = 0;
    for (const auto state : {GlyphState::watching, GlyphState::learning, GlyphState::paused, GlyphState::needsYou}) {
        int row = 0;
        for (const bool unread : {false, true})
            for (const int scale : {1, 2}) {
                auto* l = new QLabel;
                QPixmap pm = QPixmap::fromImage(trayIconImage(state, unread, scale));
                l->setPixmap(pm.scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                grid->addWidget(l, row++, col);
            }
        ++col;
    }
    return w;
});

// A held run, and alerts that went out as notifications earlier in the session.
QWidget* popoverWithAlerts() {
    static std::vector<Fixture> keep;
    static std::vector<std::shared_ptr<AlertInbox>> inboxes;
    keep.push_back(engine(true));
    const auto& f = keep.back();
    auto inbox = std::make_shared<AlertInbox>([clock = f.clock] { return *clock; });
    inboxes.push_back(inbox);
    inbox->record("Memory pressure is Warning",
                  "Chromium uses 2.1 GB, the most of the apps Sweeply can suggest quitting.");
    inbox->record("Stopped tracker-miner-fs-3", "It used 92% CPU for 10 min in the background.");
    inbox->record("Chromium: 180% CPU for 5 min with a long name that does not fit",
                  "This computer may run hot.");
    auto h = hooks(f);
    h.alerts = inbox;
    return new MenuBarView(f.engine, std::make_shared<FixedSpeed>(), h);
}

const AddScreen popoverOn("tray-popover", [] { return popover(false, true); });
const AddScreen popoverAlerts("tray-popover-needs-you", [] { return popoverWithAlerts(); });
const AddScreen popoverPaused("tray-popover-paused", [] { return popover(true, false); });

const AddScreen heldBanners("banners-held-read-only", [] {
    static std::vector<Fixture> keep;
    keep.push_back(engine(true, true));
    return column({new Banners(context(keep.back()))});
});

const AddScreen cards("permission-cards", [] {
    static std::vector<Fixture> keep;
    keep.push_back(engine(false));
    const auto ctx = context(keep.back());
    using Kind = PermissionCard::Kind;
    return column({makePermissionCard({Kind::accessibility, {}}, ctx), makePermissionCard({Kind::fullDiskAccess, {}}, ctx),
                   makePermissionCard({Kind::downloads, {}}, ctx),
                   makePermissionCard({Kind::automation, "com.google.Chrome"}, ctx)});
});

const AddScreen needsYou("needs-you", [] {
    // Saved state of an earlier day: a run whose results need the user, and a process that came back.
    const auto dir = freshDir();
    Store{dir}.save(Config::fresh(start - std::chrono::hours(48)), "config.json");
    Store{dir}.save(Memory{.respawning = {"/home/ada/.local/bin/sync-agent"}}, historyFile);
    const auto result = [](const char* target, const char* text) {
        return ActionResult{Action{.rule = Rule::window, .target = target}, text, std::nullopt, std::nullopt};
    };
    Store{dir}.append(RunRecord{.id = "8E1B7A52-0B7C-4F1A-9D0E-3C2B1A0F9E8D",
                                .at = start - std::chrono::minutes(30),
                                .mode = RunMode::live,
                                .actions = {result("Editor — notes 11", "needs you: it has unsaved changes"),
                                            result("Terminal — build", "failed: the window did not close"),
                                            result("Editor — notes 11", "needs you: it has unsaved changes")}});
    static std::vector<Fixture> keep;
    auto clock = std::make_shared<Date>(start);
    keep.push_back({Engine::create(Store{dir}, [clock] { return *clock; }, [clock] { return office(*clock, {}); },
                                   nullptr, Calendar::zone("Europe/Berlin"), nullptr, std::make_shared<ManualQueue>()),
                    clock});
    return column({new NeedsYouSection(context(keep.back()))});
});

const AddScreen guideAccessibility("permission-guide", [] {
    return makeGuidePanel(PermissionGuide::DraggedPermission::fullDiskAccess, "/home/ada/.local/share/Trash", [] {});
});

} // namespace
