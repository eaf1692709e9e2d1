#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <chrono>

#include "Alerts/AlertInbox.hpp"
#include "Alerts/AlertsSection.hpp"
#include "Alerts/DesktopNotifications.hpp"
#include "Alerts/Notifier.hpp"
#include "Base/Dates.hpp"
#include "KitApp.hpp"
#include "Model/Format.hpp"
#include "Shared/TempDir.hpp"
#include "Shell/AlertRelay.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/TrayItem.hpp"

using namespace sweeply;

namespace {

UsageAlert cpuAlert(double cpu = 1.5) {
    return {.kind = UsageAlert::Kind::cpu(), .app = "org.example.Editor", .name = "Editor", .pid = 42, .cpu = cpu};
}
UsageAlert memoryAlert(double ofRAM = 0.125) {
    return {.kind = UsageAlert::Kind::memory(), .app = "Editor", .name = "Editor", .pid = 42,
            .bytes = 3'000'000'000, .ofRAM = ofRAM};
}
UsageAlert pressureAlert(std::int64_t level = 2) {
    return {.kind = UsageAlert::Kind::pressure(level), .app = "org.example.Browser", .name = "Browser", .pid = 77,
            .bytes = 5'000'000'000};
}

ActionResult stopResult(std::string target, std::optional<std::string> path) {
    ActionResult r;
    r.action.kind = ActionKind::stopProcess;
    r.action.target = std::move(target);
    r.action.reason = "90% CPU for 10 min";
    r.action.path = std::move(path);
    r.result = "done";
    return r;
}

class FakeCenter : public NotificationCenter {
  public:
    NotifySettings current{NotifyAuth::authorized, true};
    bool holdPrompt = false; // the authorisation prompt stays open until the test answers it
    std::vector<std::function<void()>> prompts;
    int asks = 0;
    int reads = 0;
    bool refuse = false;
    std::vector<NotifyRequest> added;
    Answer answer;

    void requestAuthorization(std::function<void()> done) override {
        ++asks;
        if (holdPrompt) prompts.push_back(std::move(done));
        else done();
    }
    void settings(std::function<void(NotifySettings)> done) override {
        ++reads;
        done(current);
    }
    void add(const NotifyRequest& r, std::function<void(bool)> done) override {
        added.push_back(r);
        done(!refuse);
    }
    void setAnswerHandler(Answer a) override { answer = std::move(a); }
};

class FakeEngine : public AlertEngine {
  public:
    Config cfg;
    std::optional<Snapshot> snap;
    std::vector<std::string> quiet;
    std::vector<std::string> kept;
    std::vector<std::vector<Pick>> acted;
    std::optional<Engine::Refusals> reply = Engine::Refusals{};
    Engine::PicksDone pending;
    bool paused = false;

    const Config& config() const override { return cfg; }
    const std::optional<Snapshot>& snapshot() const override { return snap; }
    void quietForToday(const std::string& k) override { quiet.push_back(k); }
    void keepRespawning(const std::string& k) override { kept.push_back(k); }
    std::optional<Engine::Refusals> actNow(const std::vector<Pick>& picks, bool quitNow, Engine::PicksDone done) override {
        EXPECT_TRUE(quitNow);
        acted.push_back(picks);
        if (reply) pending = std::move(done);
        return reply;
    }
    bool diskPaused() const override { return paused; }
};

RunningApp app(std::int32_t pid, std::optional<std::string> bundleID, std::string name) {
    return {.pid = pid, .bundleID = std::move(bundleID), .name = std::move(name)};
}

struct Rig {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<AlertInbox> inbox = std::make_shared<AlertInbox>();
    std::shared_ptr<FakeCenter> center = std::make_shared<FakeCenter>();
    int activations = 0;
    std::shared_ptr<Notifier> notifier;
    explicit Rig(bool withCenter = true) {
        notifier = Notifier::create(engine, inbox, withCenter ? center : nullptr, [this] { ++activations; });
    }
    void answer(const std::string& request, const std::string& action) { center->answer(request, action); }
};

} // namespace

TEST(UsageAlertText, titlesAndBodiesByKind) {
    struct Case {
        const char* name;
        UsageAlert alert;
        double window;
        std::string title;
        std::string body;
    };
    const std::string gb3 = Format::bytes(3'000'000'000);
    const std::string gb5 = Format::bytes(5'000'000'000);
    const Case cases[] = {
        {"cpu", cpuAlert(1.5), 600, "Editor: 150% CPU for 10 min",
         "This computer may run hot and slow while it stays this busy."},
        {"cpu half rounds away from zero", cpuAlert(1.125), 600, "Editor: 113% CPU for 10 min",
         "This computer may run hot and slow while it stays this busy."},
        {"minutes are cut, not rounded", cpuAlert(2), 90, "Editor: 200% CPU for 1 min",
         "This computer may run hot and slow while it stays this busy."},
        {"under a minute", cpuAlert(2), 59, "Editor: 200% CPU for 0 min",
         "This computer may run hot and slow while it stays this busy."},
        {"memory half share rounds up", memoryAlert(0.125), 600, "Editor is using " + gb3,
         "That's 13% of this computer's memory."},
        {"memory tiny share", memoryAlert(0.004), 600, "Editor is using " + gb3, "That's 0% of this computer's memory."},
        {"pressure 1", pressureAlert(1), 600, "Memory pressure is Warning",
         "Browser uses " + gb5 + ", the most of the apps Sweeply can suggest quitting."},
        {"pressure 3", pressureAlert(3), 600, "Memory pressure is Warning",
         "Browser uses " + gb5 + ", the most of the apps Sweeply can suggest quitting."},
        {"pressure 4", pressureAlert(4), 600, "Memory pressure is Critical",
         "Browser uses " + gb5 + ", the most of the apps Sweeply can suggest quitting."},
        {"pressure 9", pressureAlert(9), 600, "Memory pressure is Critical",
         "Browser uses " + gb5 + ", the most of the apps Sweeply can suggest quitting."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsageAlertText::title(c.alert, c.window), c.title);
        EXPECT_EQ(UsageAlertText::body(c.alert), c.body);
    }
}

TEST(AlertInbox, notifiesOnlyOnChangeAndEveryNewToast) {
    AlertInbox inbox;
    EXPECT_FALSE(inbox.latest());
    EXPECT_FALSE(inbox.notificationsOff());
    EXPECT_FALSE(inbox.unavailable());
    int told = 0;
    inbox.observers().observe("", [&] { ++told; });
    inbox.setNotificationsOff(false);
    inbox.setUnavailable(false);
    EXPECT_EQ(told, 0);
    inbox.setNotificationsOff(true);
    EXPECT_EQ(told, 1);
    inbox.setLatest(Toast::make("Editor is using 3 GB", false));
    inbox.setLatest(Toast::make("Editor is using 3 GB", false)); // same text, fresh id
    EXPECT_EQ(told, 3);
}

// The session's alerts stay listed newest first, up to the limit, each at the moment it came.
TEST(AlertInbox, listsPastAlertsNewestFirstUpToTheLimit) {
    Date now = *parseIso("2026-03-04T09:00:00Z");
    AlertInbox inbox([&] { return now; });
    int told = 0;
    inbox.observers().observe("past", [&] { ++told; });
    for (std::size_t i = 0; i < AlertInbox::pastLimit + 2; ++i) {
        inbox.record("alert " + std::to_string(i), i % 2 ? std::optional<std::string>("body") : std::nullopt);
        now += std::chrono::minutes(1);
    }
    EXPECT_EQ(told, int(AlertInbox::pastLimit + 2));
    ASSERT_EQ(inbox.past().size(), AlertInbox::pastLimit);
    EXPECT_EQ(inbox.past().front(), (PastAlert{*parseIso("2026-03-04T09:21:00Z"), "alert 21", "body"}));
    EXPECT_EQ(inbox.past().back().title, "alert 2"); // the two oldest dropped
    EXPECT_FALSE(inbox.latest()) << "listing is not showing in the window";
}

TEST(NotifierPosting, usageAndStopReportsCarryIdsActionsAndInfo) {
    Rig rig;
    rig.notifier->post({cpuAlert(), pressureAlert()});
    rig.notifier->stopped({stopResult("indexer", "/usr/lib/indexer"), stopResult("syncd", std::nullopt)});

    const std::vector<NotifyAction> usage{{"quit", "Quit"}, {"keep", "Keep for today"}};
    const std::vector<NotifyAction> stop{{"alwaysKeep", "Always keep"}};
    const std::vector<NotifyRequest> expected{
        {"usage.org.example.Editor", "Editor: 150% CPU for 10 min",
         "This computer may run hot and slow while it stays this busy.", usage},
        {"usage.pressure", "Memory pressure is Warning", UsageAlertText::body(pressureAlert()), usage},
        {"stopped./usr/lib/indexer", "Stopped indexer", "It used 90% CPU for 10 min in the background.", stop},
        {"stopped.syncd", "Stopped syncd", "It used 90% CPU for 10 min in the background.", stop},
    };
    EXPECT_EQ(rig.center->added, expected);
    EXPECT_EQ(rig.center->asks, 1);
    EXPECT_FALSE(rig.inbox->latest());
    EXPECT_FALSE(rig.inbox->unavailable());
    // Sent as notifications, and listed all the same: the list outlives them.
    std::vector<std::pair<std::string, std::optional<std::string>>> listed;
    for (const auto& a : rig.inbox->past()) listed.emplace_back(a.title, a.body);
    std::vector<std::pair<std::string, std::optional<std::string>>> sent;
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) sent.emplace_back(it->title, it->body);
    EXPECT_EQ(listed, sent);

    using Info = Notifier::Info;
    EXPECT_EQ(rig.notifier->infoFor("usage.org.example.Editor"),
              (Info{.app = "org.example.Editor", .keep = "org.example.Editor", .name = "Editor", .pid = 42}));
    EXPECT_EQ(rig.notifier->infoFor("usage.pressure"),
              (Info{.app = "org.example.Browser", .keep = "pressure", .name = "Browser", .pid = 77}));
    EXPECT_EQ(rig.notifier->infoFor("stopped./usr/lib/indexer"), (Info{.path = "/usr/lib/indexer"}));
    EXPECT_EQ(rig.notifier->infoFor("stopped.syncd"), (Info{.path = ""}));
}

TEST(NotifierPosting, stopReportsAreDroppedWhileUsageAlertsAreOff) {
    for (const bool center : {true, false}) {
        Rig rig(center);
        rig.engine->cfg.usageAlerts.on = false;
        rig.notifier->stopped({stopResult("indexer", "/usr/lib/indexer")});
        EXPECT_TRUE(rig.center->added.empty());
        EXPECT_FALSE(rig.inbox->latest());
        // Usage alerts themselves do not look at the switch: the engine decides whether to raise them.
        rig.notifier->post({cpuAlert()});
        EXPECT_EQ(rig.center->added.size() + (rig.inbox->latest() ? 1 : 0), 1u);
    }
}

// Whenever the service cannot show an alert, the window gets it as "title · body".
TEST(NotifierPosting, fallsBackToTheInbox) {
    const std::string cpuText = "Editor: 150% CPU for 10 min · This computer may run hot and slow while it stays this busy.";
    struct Case {
        const char* name;
        bool center;
        NotifySettings settings;
        bool refuse;
        std::size_t added;        // requests handed to the service
        bool withActions;         // of the last one
        bool inInbox;
        bool notificationsOff;
    };
    const Case cases[] = {
        {"no centre", false, {}, false, 0, false, true, false},
        {"authorised", true, {NotifyAuth::authorized, true}, false, 1, true, false, false},
        {"provisional", true, {NotifyAuth::provisional, true}, false, 1, true, false, false},
        {"denied", true, {NotifyAuth::denied, true}, false, 0, false, true, true},
        {"not determined", true, {NotifyAuth::notDetermined, true}, false, 0, false, true, false},
        {"ephemeral", true, {NotifyAuth::ephemeral, true}, false, 0, false, true, false},
        {"service refuses the request", true, {NotifyAuth::authorized, true}, true, 1, true, true, false},
        {"service without buttons", true, {NotifyAuth::authorized, false}, false, 1, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.center);
        rig.center->current = c.settings;
        rig.center->refuse = c.refuse;
        rig.notifier->post({cpuAlert()});
        EXPECT_EQ(rig.center->added.size(), c.added);
        if (!rig.center->added.empty()) {
            EXPECT_EQ(!rig.center->added.back().actions.empty(), c.withActions);
        }
        ASSERT_EQ(rig.inbox->latest().has_value(), c.inInbox);
        if (c.inInbox) {
            EXPECT_EQ(rig.inbox->latest()->text, cpuText);
            EXPECT_FALSE(rig.inbox->latest()->failed);
        }
        EXPECT_EQ(rig.inbox->notificationsOff(), c.notificationsOff);
        EXPECT_EQ(rig.inbox->unavailable(), !c.center);
        // A refused request leaves nothing to answer.
        EXPECT_EQ(rig.notifier->infoFor("usage.org.example.Editor").has_value(), c.added == 1 && !c.refuse);
    }
}

TEST(NotifierPosting, asksOnceAndAlertsWhileThePromptIsOpenGoToTheInbox) {
    Rig rig;
    rig.center->holdPrompt = true;
    rig.center->current = {NotifyAuth::notDetermined, true};
    rig.notifier->post({cpuAlert(), memoryAlert()});
    EXPECT_EQ(rig.center->asks, 1);
    ASSERT_TRUE(rig.inbox->latest());
    EXPECT_EQ(rig.inbox->latest()->text, UsageAlertText::title(memoryAlert(), 600) + " · " +
                                             UsageAlertText::body(memoryAlert()));
    // The user allows: the first alert, which waited on the prompt, is shown.
    rig.center->current = {NotifyAuth::authorized, true};
    ASSERT_EQ(rig.center->prompts.size(), 1u);
    rig.center->prompts[0]();
    ASSERT_EQ(rig.center->added.size(), 1u);
    EXPECT_EQ(rig.center->added[0].id, "usage.org.example.Editor");
    rig.notifier->post({cpuAlert()});
    EXPECT_EQ(rig.center->asks, 1);
}

TEST(NotifierStatus, refreshFollowsTheServiceAndNeverAsks) {
    Rig rig;
    rig.center->current = {NotifyAuth::denied, true};
    rig.notifier->refreshStatus();
    EXPECT_TRUE(rig.inbox->notificationsOff());
    rig.center->current = {NotifyAuth::authorized, true};
    rig.notifier->refreshStatus();
    EXPECT_FALSE(rig.inbox->notificationsOff());
    EXPECT_EQ(rig.center->asks, 0);
    EXPECT_FALSE(rig.inbox->latest());

    Rig none(false);
    none.notifier->refreshStatus();
    EXPECT_TRUE(none.inbox->unavailable());
    EXPECT_FALSE(none.inbox->notificationsOff());
}

TEST(NotifierAnswers, keepAlwaysKeepAndClicksMakeTheirEngineCalls) {
    struct Case {
        const char* name;
        std::function<void(Notifier&)> post;
        std::string request;
        std::string action;
        std::vector<std::string> quiet;
        std::vector<std::string> kept;
        int activations;
    };
    const auto postCPU = [](Notifier& n) { n.post({cpuAlert()}); };
    const auto postPressure = [](Notifier& n) { n.post({pressureAlert()}); };
    const auto postStops = [](Notifier& n) {
        n.stopped({stopResult("indexer", "/usr/lib/indexer"), stopResult("syncd", std::nullopt)});
    };
    const Case cases[] = {
        {"keep on a cpu alert silences the app once", postCPU, "usage.org.example.Editor", "keep",
         {"org.example.Editor"}, {}, 0},
        {"keep on a pressure alert silences pressure and the app", postPressure, "usage.pressure", "keep",
         {"pressure", "org.example.Browser"}, {}, 0},
        {"always keep with a path", postStops, "stopped./usr/lib/indexer", "alwaysKeep", {}, {"/usr/lib/indexer"}, 0},
        {"always keep without a path does nothing", postStops, "stopped.syncd", "alwaysKeep", {}, {}, 0},
        {"a click only brings the app forward", postCPU, "usage.org.example.Editor", "default", {}, {}, 1},
        {"an answer to a request we never sent changes nothing", postCPU, "usage.org.example.Other", "keep", {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.post(*rig.notifier);
        rig.answer(c.request, c.action);
        EXPECT_EQ(rig.engine->quiet, c.quiet);
        EXPECT_EQ(rig.engine->kept, c.kept);
        EXPECT_EQ(rig.activations, c.activations);
        EXPECT_TRUE(rig.engine->acted.empty());
    }
}

TEST(NotifierQuit, reportsEachOutcome) {
    struct Case {
        const char* name;
        std::vector<RunningApp> apps; // the snapshot's; none: no snapshot
        std::optional<Engine::Refusals> reply;
        bool paused;
        bool acts;
        std::string report; // the quit report's title
    };
    const std::vector<RunningApp> running{app(42, "org.example.Editor", "Editor")};
    const Case cases[] = {
        {"no snapshot", {}, Engine::Refusals{}, false, false, "Couldn't quit Editor: it's no longer open"},
        {"pid reused by another app", {app(42, "org.example.Other", "Other")}, Engine::Refusals{}, false, false,
         "Couldn't quit Editor: it's no longer open"},
        {"app has quit", {app(43, "org.example.Editor", "Editor")}, Engine::Refusals{}, false, false,
         "Couldn't quit Editor: it's no longer open"},
        {"engine busy", running, std::nullopt, false, true, "A cleanup is running; try again in a moment."},
        {"disk cleanup paused", running, std::nullopt, true, true, Toast::paused().text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (!c.apps.empty()) rig.engine->snap = Snapshot{.apps = c.apps};
        rig.engine->reply = c.reply;
        rig.engine->paused = c.paused;
        rig.notifier->post({cpuAlert()});
        rig.answer("usage.org.example.Editor", "quit");
        EXPECT_EQ(rig.engine->acted.size(), c.acts ? 1u : 0u);
        if (c.acts) {
            EXPECT_EQ(rig.engine->acted[0], std::vector<Pick>{Pick::app(42)});
        }
        ASSERT_FALSE(rig.center->added.empty());
        const auto& r = rig.center->added.back();
        EXPECT_EQ(r.id, "quit.org.example.Editor");
        EXPECT_EQ(r.title, c.report);
        EXPECT_FALSE(r.body);
        EXPECT_TRUE(r.actions.empty());
        EXPECT_EQ(rig.notifier->infoFor("quit.org.example.Editor"), Notifier::Info{});
    }
}

TEST(NotifierQuit, completionReportsTheResultAndIsDroppedOnceTheNotifierIsGone) {
    Rig rig;
    rig.engine->snap = Snapshot{.apps = {app(42, "org.example.Editor", "Editor")}};
    rig.notifier->post({cpuAlert()});
    rig.answer("usage.org.example.Editor", "quit");
    ASSERT_TRUE(rig.engine->pending);
    EXPECT_EQ(rig.center->added.size(), 1u); // nothing reported while the quit runs
    ActionResult quit;
    quit.action.kind = ActionKind::quitApp;
    quit.action.target = "Editor";
    quit.result = "done";
    rig.engine->pending({quit}, {});
    ASSERT_EQ(rig.center->added.size(), 2u);
    EXPECT_EQ(rig.center->added[1].id, "quit.org.example.Editor");
    EXPECT_EQ(rig.center->added[1].title, "Quit 1 app");

    auto pending = std::move(rig.engine->pending);
    rig.notifier.reset();
    pending({quit}, {}); // the notifier is gone: nothing happens
    EXPECT_EQ(rig.center->added.size(), 2u);
}

TEST(NotifierQuit, pickNeedsTheSamePidAndAppKey) {
    const Snapshot s{.apps = {app(10, std::nullopt, "Notes"), app(11, "org.example.Mail", "Mail"),
                              app(11, "org.example.Late", "Late")}};
    struct Case {
        std::int32_t pid;
        std::string app;
        bool picked;
    };
    const Case cases[] = {
        {10, "Notes", true},            // no bundle id: the name is the key
        {11, "org.example.Mail", true}, // the first app with the pid decides
        {11, "org.example.Late", false},
        {11, "Mail", false},            // keys compare exactly
        {12, "org.example.Mail", false},
    };
    for (const auto& c : cases) {
        const auto pick = Notifier::quitPick(c.pid, c.app, s);
        EXPECT_EQ(pick.has_value(), c.picked) << c.pid << " " << c.app;
        if (pick) {
            EXPECT_EQ(*pick, Pick::app(c.pid));
        }
    }
    EXPECT_FALSE(Notifier::quitPick(10, "Notes", std::nullopt));
}

TEST(NotificationText, escapesMarkupOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"&lt;", "&amp;lt;"}, // already-escaped text is shown as typed
        {"plain \"quotes\" 'kept'", "plain \"quotes\" 'kept'"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(notificationText(in), out);
}

TEST(AlertsSectionItems, addsAStoredValueInItsPlace) {
    struct Case {
        std::vector<double> steps;
        double current;
        std::vector<double> items;
    };
    const Case cases[] = {
        {UsageAlerts::coreSteps(), 3, {1, 2, 3, 4, 8}},
        {UsageAlerts::coreSteps(), 1.5, {1, 1.5, 2, 4, 8}},
        {UsageAlerts::coreSteps(), 2, {1, 2, 4, 8}},
        {UsageAlerts::windowSteps(), 1200, {300, 600, 900, 1200, 1800}},
        {{8, 1, 4}, 4, {1, 4, 8}}, // steps come back sorted
    };
    for (const auto& c : cases) EXPECT_EQ(AlertsSection::items(c.steps, c.current), c.items);
    EXPECT_EQ(UsageAlerts::coresLabel(1.5), "1.5 cores");
}

TEST(AlertsSectionTexts, helpRoundsTheShareAndHintPrefersNotificationsOff) {
    EXPECT_TRUE(AlertsSection::help(0.745).endsWith(QStringLiteral("Process above 75% CPU.")));
    EXPECT_TRUE(AlertsSection::help(0.8).endsWith(QStringLiteral("Process above 80% CPU.")));
    struct Case {
        bool off, unavailable;
        AlertsSection::Hint hint;
    };
    using H = AlertsSection::Hint;
    const Case cases[] = {{false, false, H::none}, {false, true, H::unavailable}, {true, false, H::notificationsOff},
                          {true, true, H::notificationsOff}};
    for (const auto& c : cases) {
        AlertInbox inbox;
        inbox.setNotificationsOff(c.off);
        inbox.setUnavailable(c.unavailable);
        EXPECT_EQ(AlertsSection::hint(inbox), c.hint);
    }
}

TEST(AlertsSectionNames, runningThenInstalledThenTheKey) {
    const std::string composed = "caf\xC3\xA9";  // é as one code point
    const std::string decomposed = "cafe\xCC\x81"; // e + combining acute
    const Snapshot s{.apps = {app(1, "org.example.Mail", "Mail"), app(2, std::nullopt, composed)}};
    const std::vector<InstalledApp> installed{{std::nullopt, "Loose", "/apps/loose.desktop"},
                                              {"org.example.Paint", "Paint", "/apps/paint.desktop"},
                                              {"org.example.Mail", "Mail (installed)", "/apps/mail.desktop"}};
    struct Case {
        std::string key;
        bool snapshot, installed;
        std::string name;
    };
    const Case cases[] = {
        {"org.example.Mail", true, true, "Mail"},           // the running app wins
        {"org.example.Mail", false, true, "Mail (installed)"},
        {"org.example.Paint", true, true, "Paint"},
        {"Loose", true, true, "Loose"},                     // installed apps without an id never match
        {decomposed, true, false, composed},                // canonical equivalence
        {"org.example.Gone", true, true, "org.example.Gone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlertsSection::name(c.key, c.snapshot ? std::optional(s) : std::nullopt,
                                      c.installed ? std::optional(installed) : std::nullopt),
                  c.name)
            << c.key;
    }
}

TEST(AlertsSectionWidget, switchGreysOnlyTheThresholdRowAndTheListEdits) {
    test::kitApp();
    TempDir dir;
    auto queue = std::make_shared<ManualQueue>();
    const auto engine = Engine::create(Store{dir.path}, currentDate, [] { return Snapshot{}; }, nullptr,
                                       Calendar::system(), nullptr, queue);
    auto inbox = std::make_shared<AlertInbox>();
    AlertsSection section(engine, inbox, queue, "");
    // Each change rebuilds the section's body; the newest one is its last child.
    const auto current = [&]() -> QWidget* { return section.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).last(); };
    const auto labels = [&] {
        QStringList out;
        for (auto* l : current()->findChildren<QLabel*>()) out << l->text();
        return out;
    };
    EXPECT_TRUE(labels().contains(QStringLiteral("No apps.")));

    engine->neverAlert("org.example.Gone");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* body = current();
    EXPECT_FALSE(body->findChildren<QLabel*>().isEmpty());
    QStringList texts;
    for (auto* l : body->findChildren<QLabel*>()) texts << l->text();
    EXPECT_FALSE(texts.contains(QStringLiteral("No apps.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("org.example.Gone")));

    body->findChildren<QCheckBox*>().at(0)->click(); // alerts off
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(engine->config().usageAlerts.on);
    body = current();
    for (auto* box : body->findChildren<QComboBox*>()) EXPECT_FALSE(box->isEnabledTo(body));
    QPushButton* remove = nullptr;
    for (auto* b : body->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Remove")) remove = b;
        EXPECT_TRUE(b->isEnabledTo(body)) << b->text().toStdString();
    }
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove org.example.Gone"));
    remove->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(engine->config().usageAlerts.never.empty());
    texts.clear();
    for (auto* l : current()->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("No apps.")));

    inbox->setUnavailable(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    texts.clear();
    for (auto* l : current()->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("No notification service answers on this desktop; alerts show in Sweeply's window.")));

    // The session's alerts are listed here in full, title and body.
    EXPECT_TRUE(labels().contains(QStringLiteral("No alerts since Sweeply started.")));
    inbox->record("Editor is using 3 GB", "That's 13% of this computer's memory.");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto listed = labels();
    EXPECT_FALSE(listed.contains(QStringLiteral("No alerts since Sweeply started.")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Editor is using 3 GB")));
    EXPECT_TRUE(listed.contains(QStringLiteral("That's 13% of this computer's memory.")));
}

// With no notification service an alert still reaches the user: the tray marks it while the dashboard
// is closed, the dashboard shows it as its toast when opened, and at once while it is open.
TEST(AlertRelay, withoutANotificationServiceTheDashboardShowsItAndTheTrayMarksIt) {
    test::kitApp();
    Rig rig(false);
    DashboardWindow dashboard({});
    TrayItem tray([] {}, [] {});
    AlertRelay relay(rig.inbox, dashboard, tray);
    const QString plainTip = tray.icon()->toolTip();

    rig.notifier->post({cpuAlert()});
    ASSERT_TRUE(rig.inbox->latest().has_value());
    EXPECT_TRUE(tray.unread());
    EXPECT_TRUE(tray.icon()->toolTip().endsWith(QStringLiteral("\nNew alert: ") +
                                                QString::fromStdString(rig.inbox->latest()->text)));
    EXPECT_FALSE(dashboard.toaster()->current().has_value()) << "a closed dashboard has no toast to show";

    dashboard.present();
    ASSERT_TRUE(dashboard.toaster()->current().has_value());
    EXPECT_EQ(dashboard.toaster()->current()->text, rig.inbox->latest()->text);
    EXPECT_FALSE(tray.unread());
    EXPECT_EQ(tray.icon()->toolTip(), plainTip);

    rig.notifier->post({memoryAlert()});
    ASSERT_TRUE(dashboard.toaster()->current().has_value());
    EXPECT_EQ(dashboard.toaster()->current()->id, rig.inbox->latest()->id) << "shown at once while open";
    EXPECT_NE(dashboard.toaster()->current()->text.find("memory"), std::string::npos);
    EXPECT_FALSE(tray.unread());

    dashboard.close();
    rig.notifier->post({pressureAlert()});
    EXPECT_TRUE(tray.unread());
    dashboard.present();
    EXPECT_EQ(dashboard.toaster()->current()->id, rig.inbox->latest()->id);
    EXPECT_FALSE(tray.unread());
    dashboard.close();
}

TEST(AlertsSectionTexts, notificationSettingsPageOfTheDesktop) {
    struct Case {
        QStringList installed;
        std::optional<QStringList> argv;
    };
    const Case cases[] = {
        {{"gnome-control-center", "systemsettings"}, QStringList{"/usr/bin/gnome-control-center", "notifications"}},
        {{"systemsettings"}, QStringList{"/usr/bin/systemsettings", "kcm_notifications"}},
        {{}, std::nullopt}, // no page to open: the link is not shown
    };
    for (const auto& c : cases) {
        const auto argv = AlertsSection::notificationSettings([&](const QString& name) {
            return c.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        });
        EXPECT_EQ(argv, c.argv) << c.installed.join(',').toStdString();
    }
}
