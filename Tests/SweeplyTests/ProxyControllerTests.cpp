#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Capture/MissingProgram.hpp"
#include "Capture/ProxyController.hpp"
#include "Capture/ProxyExport.hpp"
#include "CaptureFakes.hpp"
#include "FakeTimers.hpp"

namespace sweeply {
// Failure messages name the state, not its bytes.
inline std::ostream& operator<<(std::ostream& os, const CaptureState& s) {
    if (s.live() && !s.capturingState()) return os << "starting";
    if (const auto* c = s.capturingState())
        return os << "capturing(" << c->port << ", " << c->lan.value_or("-") << ")";
    if (const auto* f = s.failedState()) return os << "failed(" << f->reason << ")";
    return os << "idle";
}
} // namespace sweeply

using namespace sweeply;
using Kind = FakeHelper::Kind;

namespace {

ProxyEvent ready(std::int64_t port, std::optional<std::string> lan = std::nullopt) {
    return {ProxyEvent::Ready{port, std::move(lan)}};
}
ProxyEvent device(const std::string& ip) {
    return {ProxyEvent::Device{ip}};
}
ProxyEvent stopped(const std::string& reason) {
    return {ProxyEvent::Stopped{reason}};
}
ProxyEvent request(std::uint64_t id) {
    return {ProxyRequest{
        .id = id, .client = "127.0.0.1:5000", .method = "GET", .url = "http://a.test/" + std::to_string(id)}};
}

// One controller over fakes; its answers held until a test gives them.
struct Capture {
    FakeTimers timers;
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    std::shared_ptr<FakeCA> ca = std::make_shared<FakeCA>();
    std::optional<std::string> lan = "192.168.1.20";
    Config config;
    std::shared_ptr<ProxyController> proxy;
    std::vector<std::string> heard; // observed fields, in order

    Capture() {
        config.sslProxyHosts = {"*.example.com"};
        config.sslNeverHosts = {"bank.test"};
        ProxyController::Setup s;
        s.engine = runner;
        s.helper = helper;
        s.ca = ca;
        s.config = [this] { return config; };
        s.lanIPv4 = [this] { return lan; };
        s.pollInterval = 30;
        s.timers = &timers;
        s.store.defaults = std::make_shared<MemoryDefaults>();
        proxy = ProxyController::create(std::move(s));
        for (const char* f : {"state", "systemProxyApplied", "lastError"})
            proxy->observers().observe(f, [this, f] { heard.push_back(f); });
    }

    // Started and ready on `port`, the routing applied when the helper is approved.
    void capture(std::int64_t port = 9091) {
        proxy->start();
        runner->deliver(ready(port));
        if (helper->waiting(Kind::enable)) helper->answer(Kind::enable);
    }
    std::vector<EngineCommand::Start> starts() const {
        std::vector<EngineCommand::Start> out;
        for (const auto& c : runner->sent)
            if (const auto* s = std::get_if<EngineCommand::Start>(&c.value)) out.push_back(*s);
        return out;
    }
};

struct CaptureController : ::testing::Test, Capture {};

// Every transition of the state, from each state that has one.
TEST_F(CaptureController, stateFollowsItsTransitionTable) {
    struct Case {
        const char* name;
        std::function<void(Capture&)> steps;
        CaptureState expected;
    };
    const Case cases[] = {
        {"start from idle", [](auto& t) { t.proxy->start(); }, CaptureState::starting()},
        {"launch fails",
         [](auto& t) {
             t.runner->launchError = "The proxy engine is not installed beside Sweeply";
             t.proxy->start();
         },
         CaptureState::failed("The proxy engine is not installed beside Sweeply")},
        {"start from failed",
         [](auto& t) {
             t.runner->launchError = "x";
             t.proxy->start();
             t.runner->launchError.reset();
             t.proxy->start();
         },
         CaptureState::starting()},
        {"ready while starting",
         [](auto& t) {
             t.proxy->start();
             t.runner->deliver(ready(9093, "10.1.1.1"));
         },
         CaptureState::capturing(9093, "10.1.1.1")},
        {"ready again while capturing",
         [](auto& t) {
             t.capture();
             t.runner->deliver(ready(9095));
         },
         CaptureState::capturing(9095, std::nullopt)},
        {"start while capturing",
         [](auto& t) {
             t.capture(9092);
             t.proxy->start();
         },
         CaptureState::capturing(9092, std::nullopt)},
        {"stop while starting",
         [](auto& t) {
             t.proxy->start();
             t.proxy->stop();
         },
         CaptureState::idle()},
        {"stop while capturing",
         [](auto& t) {
             t.capture();
             t.proxy->stop();
         },
         CaptureState::idle()},
        {"stop from failed",
         [](auto& t) {
             t.runner->launchError = "x";
             t.proxy->start();
             t.proxy->stop();
         },
         CaptureState::idle()},
        {"late ready after stop",
         [](auto& t) {
             t.proxy->start();
             t.proxy->stop();
             t.runner->deliver(ready(9091));
         },
         CaptureState::idle()},
        {"late exit after stop",
         [](auto& t) {
             t.proxy->start();
             t.proxy->stop();
             t.runner->exit("gone");
         },
         CaptureState::idle()},
        {"exit while starting",
         [](auto& t) {
             t.proxy->start();
             t.runner->exit("the engine exited (1)");
         },
         CaptureState::failed("the engine exited (1)")},
        {"exit after a stopped reason",
         [](auto& t) {
             t.proxy->start();
             t.runner->deliver(stopped("no free port between 9091 and 9111"));
             t.runner->exit("x");
         },
         CaptureState::failed("no free port between 9091 and 9111")},
        {"exit after an empty stopped reason",
         [](auto& t) {
             t.proxy->start();
             t.runner->deliver(stopped(""));
             t.runner->exit("the engine exited (3)");
         },
         CaptureState::failed("the engine exited (3)")},
        {"exit of an earlier run",
         [](auto& t) {
             t.proxy->start();
             t.proxy->stop();
             t.proxy->start();
             t.runner->exit("old", 0);
         },
         CaptureState::starting()},
    };
    for (const auto& c : cases) {
        Capture t;
        t.helper->approvalValue = HelperApproval::notRegistered;
        c.steps(t);
        EXPECT_EQ(t.proxy->state(), c.expected) << c.name;
    }
}

TEST_F(CaptureController, startSendsOneStartCommandWithTheStoredAuthorityRulesAndLanAddress) {
    ca->stored.pair = CAPair{"CERT", "KEY"};
    proxy->setLAN(true); // idle: kept for the next start, sent with it
    proxy->start();
    proxy->start(); // already starting: nothing
    ASSERT_EQ(runner->runs.size(), 1u);
    const auto s = starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].port, 9091);
    EXPECT_EQ(s[0].caCertPEM, "CERT");
    EXPECT_EQ(s[0].caKeyPEM, "KEY");
    EXPECT_EQ(s[0].rules, (ProxyRules{{"*.example.com"}, {"bank.test"}}));
    EXPECT_EQ(s[0].lan, "192.168.1.20");
    EXPECT_EQ(runner->sent.size(), 1u); // the lan change came before the engine was live
}

TEST_F(CaptureController, startAfterFailureClearsTheMessageAndTheOldStoppedReason) {
    proxy->start();
    runner->deliver(stopped("port busy"));
    runner->exit("x");
    ASSERT_EQ(proxy->state(), CaptureState::failed("port busy"));
    proxy->start();
    EXPECT_EQ(proxy->state(), CaptureState::starting());
    EXPECT_EQ(proxy->lastError(), std::nullopt);
    runner->exit("the engine exited (2)");
    EXPECT_EQ(proxy->state(), CaptureState::failed("the engine exited (2)")); // not the old reason
    EXPECT_EQ(starts().size(), 2u);
}

// The mend: a stored authority that cannot be read stops the start; no engine would make a new one.
TEST_F(CaptureController, anUnreadableStoredAuthorityFailsTheStartWithoutAnEngine) {
    ca->stored.error = "Couldn't read the stored capture certificate: Is a directory.";
    proxy->start();
    EXPECT_EQ(proxy->state(),
              CaptureState::failed("Couldn't read the stored capture certificate: Is a directory."));
    EXPECT_TRUE(runner->runs.empty());
    EXPECT_TRUE(runner->sent.empty());
}

TEST_F(CaptureController, theEnginesNewAuthorityIsSavedAndTrustReadAgain) {
    struct Case {
        std::optional<CAFailure> failure;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {CAFailure::ca("Couldn't read the system's root certificates; terminal tools may reject HTTPS."),
         "Couldn't read the system's root certificates; terminal tools may reject HTTPS."},
        {CAFailure::system("No space left on device"),
         "Cannot keep the certificate: No space left on device"},
    };
    for (const auto& c : cases) {
        Capture t;
        t.proxy->start();
        ASSERT_EQ(t.starts().at(0).caCertPEM, std::nullopt); // nothing stored: the engine makes one
        t.runner->deliver({ProxyEvent::Ca{"NEWCERT", "NEWKEY"}});
        ASSERT_EQ(t.ca->saves, (std::vector<CAPair>{{"NEWCERT", "NEWKEY"}}));
        const int reads = t.ca->trustReads;
        t.ca->trusted = true;
        t.ca->finishSave(c.failure);
        EXPECT_EQ(t.proxy->lastError(), c.message);
        EXPECT_EQ(t.ca->trustReads, reads + 1);
        EXPECT_TRUE(t.proxy->certTrusted());
    }
}

TEST_F(CaptureController, eventsOfAStoppedRunChangeNothing) {
    proxy->start();
    proxy->stop();
    runner->deliver(ready(9091));
    runner->deliver(device("192.168.1.7"));
    runner->deliver(request(1));
    runner->deliver({ProxyEvent::Ca{"C", "K"}});
    runner->exit("late");
    timers.advance(1);
    EXPECT_EQ(proxy->state(), CaptureState::idle());
    EXPECT_TRUE(proxy->pendingDevices().empty());
    EXPECT_TRUE(proxy->store().log().byID().empty());
    EXPECT_TRUE(ca->saves.empty());
    EXPECT_EQ(helper->count(Kind::enable), 0);

    // A replaced run: the first engine's events are dropped, the second's taken.
    proxy->start();
    runner->deliver(ready(9999), 0);
    EXPECT_EQ(proxy->state(), CaptureState::starting());
    runner->deliver(request(7)); // flows while starting go to the store like any other
    timers.advance(0.1);
    EXPECT_EQ(proxy->store().log().byID().size(), 1u);
}

TEST_F(CaptureController, devicesArePendingOnceAndClearedAtEveryStopAndExit) {
    capture();
    runner->deliver(device("192.168.1.7"));
    runner->deliver(device("192.168.1.7"));
    proxy->allowDevice("192.168.1.8");
    runner->deliver(device("192.168.1.8")); // already allowed
    EXPECT_EQ(proxy->pendingDevices(), std::vector<std::string>{"192.168.1.7"});
    proxy->setLAN(true);
    EXPECT_TRUE(proxy->allowedDevices().empty());
    runner->deliver(device("192.168.1.9"));
    runner->exit("gone");
    helper->answer(Kind::disable);
    EXPECT_TRUE(proxy->pendingDevices().empty());
    EXPECT_EQ(proxy->lanAddress(), std::nullopt);

    proxy->start();
    proxy->setLAN(true);
    runner->deliver(device("192.168.1.9"));
    proxy->allowDevice("192.168.1.9");
    proxy->stop();
    EXPECT_TRUE(proxy->allowedDevices().empty());
    EXPECT_EQ(proxy->lanAddress(), std::nullopt);
}

// An exit while routed waits for the helper to undo it; only then does the run count as failed.
TEST_F(CaptureController, anExitWhileRoutedUndoesTheRoutingBeforeFailing) {
    capture();
    ASSERT_TRUE(proxy->systemProxyApplied());
    runner->exit("the engine exited (9)");
    EXPECT_TRUE(proxy->state().live());
    EXPECT_EQ(helper->count(Kind::disable), 1);
    helper->answer(Kind::disable, "Sweeply's helper did not answer");
    EXPECT_FALSE(proxy->systemProxyApplied());
    EXPECT_EQ(proxy->state(), CaptureState::failed("the engine exited (9)"));
    EXPECT_EQ(proxy->lastError(), "Sweeply's helper did not answer");
}

TEST_F(CaptureController, anExitWaitsForWorkAlreadyUnderWay) {
    proxy->start();
    runner->deliver({ProxyEvent::Ca{"C", "K"}});
    runner->exit("gone");
    EXPECT_TRUE(proxy->state().live()); // the save is still going
    ca->finishSave();
    EXPECT_EQ(proxy->state(), CaptureState::failed("gone"));
}

// The mend's neighbour: stop() waits for an enable in flight and then undoes it, so the settings never
// stay pointed at an engine that is gone.
TEST_F(CaptureController, stopDuringEnableDisablesOnceTheEnableLands) {
    proxy->start();
    runner->deliver(ready(9091));
    ASSERT_TRUE(helper->waiting(Kind::enable));
    bool stoppedDone = false;
    proxy->stop([&] { stoppedDone = true; });
    EXPECT_FALSE(stoppedDone);
    EXPECT_EQ(runner->terminated, 0); // stop awaits settle; it never cancels the apply
    helper->answer(Kind::enable);
    EXPECT_EQ(helper->log, (std::vector<Kind>{Kind::enable, Kind::disable}));
    EXPECT_FALSE(stoppedDone);
    helper->answer(Kind::disable);
    EXPECT_TRUE(stoppedDone);
    EXPECT_EQ(runner->terminated, 1);
    EXPECT_EQ(proxy->state(), CaptureState::idle());
    EXPECT_FALSE(proxy->systemProxyApplied());
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "systemProxyApplied"), 0); // never became true
    EXPECT_EQ(proxy->helperCalls(), 2);
}

TEST_F(CaptureController, stopWhileRoutedClearsTheRoutingWhateverTheHelperSays) {
    capture();
    proxy->stop();
    helper->answer(Kind::disable, "Sweeply's helper is not available");
    // Not there: started again and asked once more.
    EXPECT_EQ(helper->started, 1);
    helper->answer(Kind::disable, "Sweeply's helper is not available");
    EXPECT_FALSE(proxy->systemProxyApplied());
    EXPECT_EQ(proxy->lastError(), "Sweeply's helper is not available");
    EXPECT_EQ(proxy->state(), CaptureState::idle());
}

TEST_F(CaptureController, routingWaitsForApprovalAndReportsRefusals) {
    helper->approvalValue = HelperApproval::requiresApproval;
    capture();
    EXPECT_EQ(helper->count(Kind::enable), 0);
    EXPECT_EQ(proxy->lastError(), std::nullopt); // skipped without a word
    proxy->stop();

    helper->approvalValue = HelperApproval::enabled;
    proxy->start();
    runner->deliver(ready(9091));
    helper->answer(Kind::enable, "Sweeply's helper refused: the port is not listening");
    EXPECT_FALSE(proxy->systemProxyApplied());
    EXPECT_EQ(proxy->lastError(), "Sweeply's helper refused: the port is not listening");
    proxy->stop();

    // A helper that turns the app itself away is shown as refusing, with its reason, not as an error.
    proxy->start();
    runner->deliver(ready(9091));
    helper->approvalValue = HelperApproval::refusing;
    helper->refusalValue = "Sweeply runs with a debugger or injected libraries";
    helper->answer(Kind::enable, helperRefused(*helper->refusalValue));
    EXPECT_FALSE(proxy->systemProxyApplied());
    EXPECT_EQ(proxy->lastError(), std::nullopt);
    EXPECT_EQ(proxy->helperApproval(), HelperApproval::refusing);
    EXPECT_EQ(proxy->helperRefusal(), "Sweeply runs with a debugger or injected libraries");
    // Seen on a hang-up too, without asking the helper anything.
    helper->approvalValue = HelperApproval::enabled;
    helper->onInterrupted()();
    EXPECT_EQ(proxy->helperApproval(), HelperApproval::enabled);
    EXPECT_EQ(proxy->helperRefusal(), std::nullopt);
}

// Routing the helper turned away (at the enable, or already before it) is asked for again once the
// helper answers, while the run is live and still wants it; never once it is switched, stopped or no
// longer wished for, and not after an error that is no refusal.
TEST_F(CaptureController, routingTurnedAwayIsAskedAgainOnceTheHelperAccepts) {
    const std::string why = "Sweeply runs with a debugger";
    const auto refuse = [&](Capture& t) {
        t.helper->approvalValue = HelperApproval::refusing;
        t.helper->refusalValue = why;
    };
    // A status call that the helper answers, which ends its refusal.
    const auto accept = [](Capture& t, HelperStatus answer = {}) {
        t.proxy->refreshStatus();
        t.helper->approvalValue = HelperApproval::enabled;
        t.helper->refusalValue.reset();
        t.helper->answerStatus(answer);
    };
    struct Case {
        const char* name;
        bool refusedBeforeReady;                 // else at the enable
        std::function<void(Capture&)> meanwhile; // after the refusal, before the helper accepts
        int enables;                             // asked for in all
    };
    const Case cases[] = {
        {"refused at the enable", false, {}, 2},
        {"refusing before ready", true, {}, 1},
        {"switched off meanwhile", false, [](Capture& t) { t.proxy->setSystemProxy(false); }, 1},
        {"stopped meanwhile", false, [](Capture& t) { t.proxy->stop(); }, 1},
    };
    for (const auto& c : cases) {
        Capture t;
        if (c.refusedBeforeReady) refuse(t);
        t.proxy->start();
        t.runner->deliver(ready(9091));
        if (!c.refusedBeforeReady) {
            refuse(t);
            t.helper->answer(Kind::enable, helperRefused(why));
        }
        EXPECT_FALSE(t.proxy->systemProxyApplied()) << c.name;
        // Still turned away: nothing is asked.
        t.proxy->refreshStatus();
        t.helper->answerStatus(std::nullopt);
        EXPECT_EQ(t.helper->count(Kind::enable), c.refusedBeforeReady ? 0 : 1) << c.name;
        if (c.meanwhile) c.meanwhile(t);
        accept(t);
        EXPECT_EQ(t.helper->count(Kind::enable), c.enables) << c.name;
        if (t.helper->waiting(Kind::enable)) t.helper->answer(Kind::enable);
        EXPECT_EQ(t.proxy->systemProxyApplied(), t.proxy->state().live() && t.proxy->systemProxy()) << c.name;
        accept(t, HelperStatus{.applied = t.proxy->systemProxyApplied()});
        EXPECT_EQ(t.helper->count(Kind::enable), c.enables) << c.name << ": asked again after all";
    }

    // An enable that failed for another reason shows the error and is not repeated.
    proxy->start();
    runner->deliver(ready(9091));
    helper->answer(Kind::enable, "Couldn't write the desktop's proxy settings");
    accept(*this);
    EXPECT_EQ(helper->count(Kind::enable), 1);
    EXPECT_EQ(proxy->lastError(), "Couldn't write the desktop's proxy settings");
}

TEST_F(CaptureController, theMacAppsSwitchActsOnlyWhileCapturing) {
    bool done = false;
    proxy->setSystemProxy(false, [&] { done = true; });
    EXPECT_TRUE(done);
    proxy->setSystemProxy(true); // idle: only the wish, acted on at the next "ready"
    EXPECT_TRUE(helper->log.empty());

    proxy->start();
    runner->deliver(ready(9094));
    helper->answer(Kind::enable);
    ASSERT_TRUE(proxy->systemProxyApplied());

    // Off, refused: the settings (and the belief) stay.
    done = false;
    proxy->setSystemProxy(false, [&] { done = true; });
    EXPECT_FALSE(done);
    helper->answer(Kind::disable, "Sweeply's helper did not answer");
    EXPECT_TRUE(done);
    EXPECT_TRUE(proxy->systemProxyApplied());
    EXPECT_EQ(proxy->lastError(), "Sweeply's helper did not answer");
    // Off, agreed; then on again routes to the port the engine reported.
    proxy->setSystemProxy(false);
    helper->answer(Kind::disable);
    EXPECT_FALSE(proxy->systemProxyApplied());
    proxy->setSystemProxy(true);
    ASSERT_TRUE(helper->waiting(Kind::enable));
    EXPECT_EQ(helper->pending.front().port, 9094);
    helper->answer(Kind::enable);
    EXPECT_TRUE(proxy->systemProxyApplied());
    proxy->setSystemProxy(true); // already applied: nothing
    EXPECT_EQ(helper->count(Kind::enable), 2);

    // Not approved: nothing happens and nothing is said.
    proxy->setSystemProxy(false);
    helper->answer(Kind::disable);
    helper->approvalValue = HelperApproval::notRegistered;
    proxy->setSystemProxy(true);
    EXPECT_EQ(helper->count(Kind::enable), 2);
    EXPECT_FALSE(proxy->systemProxyApplied());
    EXPECT_EQ(proxy->lastError(), "Sweeply's helper did not answer"); // still the earlier one
}

// The switch settles pending routing work first, and stop() waits for the switch's own work.
TEST_F(CaptureController, theSwitchAndStopWaitForEachOther) {
    proxy->start();
    runner->deliver(ready(9091)); // enable in flight
    proxy->setSystemProxy(false);
    EXPECT_EQ(helper->log, std::vector<Kind>{Kind::enable});
    helper->answer(Kind::enable);
    ASSERT_TRUE(helper->waiting(Kind::disable)); // the switch acts once the enable landed
    bool stoppedDone = false;
    proxy->stop([&] { stoppedDone = true; });
    EXPECT_FALSE(stoppedDone);
    helper->answer(Kind::disable);
    EXPECT_TRUE(stoppedDone);
    EXPECT_EQ(helper->log, (std::vector<Kind>{Kind::enable, Kind::disable}));
    EXPECT_EQ(proxy->workCount(), 0u);
}

TEST_F(CaptureController, statusAnswersAreTrustedOnlyWithoutHelperCallsMeanwhile) {
    capture();
    // No call meanwhile: the helper restored the settings itself.
    proxy->refreshStatus();
    helper->answerStatus(HelperStatus{.applied = false, .tampered = true});
    EXPECT_FALSE(proxy->systemProxyApplied());
    EXPECT_TRUE(proxy->tampered());
    EXPECT_EQ(proxy->lastError(),
              "Sweeply put your proxy settings back because its proxy stopped answering.");

    // A stale answer: asked before an enable that landed meanwhile.
    proxy->refreshStatus();
    proxy->setSystemProxy(true);
    helper->answer(Kind::enable);
    ASSERT_TRUE(proxy->systemProxyApplied());
    helper->answerStatus(HelperStatus{.applied = false, .tampered = false});
    EXPECT_TRUE(proxy->systemProxyApplied());
    EXPECT_FALSE(proxy->tampered()); // taken from every answer

    // No answer: only the approval and the trust are read again.
    const int reads = ca->trustReads;
    helper->approvalValue = HelperApproval::requiresApproval;
    proxy->refreshStatus();
    helper->answerStatus(std::nullopt);
    EXPECT_TRUE(proxy->systemProxyApplied());
    EXPECT_EQ(proxy->helperApproval(), HelperApproval::requiresApproval);
    EXPECT_EQ(ca->trustReads, reads + 1);
}

TEST_F(CaptureController, statusIsPolledEveryIntervalWhileTheRunLives) {
    capture();
    timers.advance(29);
    EXPECT_EQ(helper->count(Kind::status), 0);
    timers.advance(1);
    EXPECT_EQ(helper->count(Kind::status), 1);
    timers.advance(60); // the next sleep starts when the answer came
    EXPECT_EQ(helper->count(Kind::status), 1);
    helper->answerStatus(HelperStatus{.applied = true});
    timers.advance(30);
    EXPECT_EQ(helper->count(Kind::status), 2);
    helper->answerStatus(HelperStatus{.applied = true});
    proxy->stop();
    helper->answer(Kind::disable);
    timers.advance(300);
    EXPECT_EQ(helper->count(Kind::status), 2);

    // An exit ends the poll too, and a new start starts one afresh.
    capture();
    runner->exit("gone");
    helper->answer(Kind::disable);
    timers.advance(300);
    EXPECT_EQ(helper->count(Kind::status), 2);
}

TEST_F(CaptureController, anInterruptedHelperIsToldToDisableOnlyWhatItSwitched) {
    struct Case {
        const char* name;
        bool applied, wanted;
        int disables;
        std::optional<std::string> message;
    };
    const char* restarted = "Sweeply's helper restarted; turn desktop apps off and on to route them again.";
    // A helper that is not there is started again and asked once more: two disables, then no more.
    const Case cases[] = {
        {"applied, wanted, live", true, true, 2, restarted},
        {"applied, switch off", true, false, 2, "refused"}, // the refusal that kept it applied
        // A helper that turns the app away hangs up on every call: answering each hang-up with another
        // call would never end.
        {"not applied", false, true, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Capture t;
        if (!c.applied) t.helper->approvalValue = HelperApproval::notRegistered;
        t.capture();
        if (!c.wanted) {
            t.proxy->setSystemProxy(false);
            t.helper->answer(Kind::disable, "refused");
        }
        ASSERT_EQ(t.proxy->systemProxyApplied(), c.applied) << c.name;
        const int before = t.helper->count(Kind::disable);
        for (int i = 0; i < 50; ++i) {
            t.helper->onInterrupted()();
            while (t.helper->waiting(Kind::disable)) t.helper->answer(Kind::disable, "Sweeply's helper is not available");
        }
        EXPECT_FALSE(t.proxy->systemProxyApplied()) << c.name;
        EXPECT_EQ(t.helper->count(Kind::disable), before + c.disables) << c.name;
        if (c.disables == 0) {
            EXPECT_EQ(t.proxy->lastError(), c.message) << c.name;
        }
        // Never re-applied by itself.
        EXPECT_EQ(t.helper->count(Kind::enable), c.applied ? 1 : 0) << c.name;
    }
    // The message of a restart stays when its one disable goes through.
    Capture t;
    t.capture();
    t.helper->onInterrupted()();
    t.helper->answer(Kind::disable);
    EXPECT_EQ(t.proxy->lastError(), restarted);
}

// The hint to route apps again after a helper restart is about a running capture: it goes when the engine
// ends or the user stops.
TEST_F(CaptureController, theRestartHintGoesWhenCaptureEnds) {
    const std::function<void(Capture&)> ends[] = {
        [](Capture& t) { t.runner->exit("killed"); },
        [](Capture& t) { t.proxy->stop(); },
    };
    for (const auto& end : ends) {
        Capture t;
        t.capture();
        t.helper->onInterrupted()();
        t.helper->answer(Kind::disable);
        ASSERT_EQ(t.proxy->lastError(), std::string(ProxyController::helperRestarted));
        end(t);
        EXPECT_FALSE(t.proxy->state().live());
        EXPECT_EQ(t.proxy->lastError(), std::nullopt);
    }
}

// A helper gone while the desktop's proxy points at the engine is started again, whoever finds it gone;
// where none can be started, the settings are said to be left switched until the user's one action
// (installing and starting the helper anew) puts them back.
TEST_F(CaptureController, aHelperFoundGoneIsStartedAgainAndWhatStaysSwitchedIsSaid) {
    const std::string gone = "Sweeply's helper is not available";
    struct Case {
        const char* name;
        std::optional<std::string> second; // the answer to the disable after the start
        bool setAside;                     // the helper's file of the user's settings is still there
        bool leftSwitched;
    };
    const Case cases[] = {
        {"started again, puts back", std::nullopt, false, false},
        {"not started, settings set aside", gone, true, true},
        {"not started, nothing set aside", gone, false, false},
        {"started, refuses", std::string("Sweeply's helper refuses Sweeply: no."), true, true},
    };
    for (const auto& c : cases) {
        Capture t;
        t.capture();
        ASSERT_TRUE(t.proxy->systemProxyApplied());
        t.helper->setAside = c.setAside;
        t.helper->onInterrupted()();
        t.helper->answer(Kind::disable, gone);
        EXPECT_EQ(t.helper->started, 1) << c.name;
        t.helper->answer(Kind::disable, c.second);
        EXPECT_EQ(t.proxy->proxyLeftSwitched(), c.leftSwitched) << c.name;

        // Stopping asks again wherever something may be left, and never leaves it unsaid.
        bool stopped = false;
        t.proxy->stop([&] { stopped = true; });
        if (c.setAside) {
            ASSERT_TRUE(t.helper->waiting(Kind::disable)) << c.name;
            t.helper->answer(Kind::disable, gone);
            EXPECT_EQ(t.helper->started, 2) << c.name;
            t.helper->answer(Kind::disable, gone);
        }
        EXPECT_TRUE(stopped) << c.name;
        EXPECT_EQ(t.proxy->state(), CaptureState::idle()) << c.name;
        EXPECT_EQ(t.proxy->proxyLeftSwitched(), c.leftSwitched) << c.name;
        if (!c.leftSwitched) continue;

        // The banner's action: the helper installed anew (it does not answer), then asked to put back.
        t.helper->approvalValue = HelperApproval::notRegistered;
        bool restored = false;
        t.proxy->restoreProxySettings([&] { restored = true; });
        EXPECT_EQ(t.helper->registered, 1) << c.name;
        t.helper->setAside = false;
        t.helper->answer(Kind::disable);
        EXPECT_TRUE(restored) << c.name;
        EXPECT_FALSE(t.proxy->proxyLeftSwitched()) << c.name;
    }

    // Found gone by the status poll while a file of set-aside settings lies there: started again too.
    Capture t;
    t.helper->approvalValue = HelperApproval::notRegistered; // nothing routed, nothing answers
    t.capture();
    t.helper->setAside = true;
    t.proxy->refreshStatus();
    t.helper->answerStatus(std::nullopt);
    ASSERT_TRUE(t.helper->waiting(Kind::disable));
    t.helper->answer(Kind::disable, gone);
    EXPECT_EQ(t.helper->started, 1);
    t.helper->setAside = false; // the started helper put them back before it answered
    t.helper->answer(Kind::disable);
    EXPECT_FALSE(t.proxy->proxyLeftSwitched());
}

// A helper gone whose program cannot run is not started nor waited for: putting the settings back (after
// the hang-up, at stop, by the banner's action) says which program cannot run and why.
TEST_F(CaptureController, aHelperProgramThatCannotRunIsNamedAndNeverStarted) {
    const std::string gone = "Sweeply's helper is not available";
    const std::string named = missingProgramText(MissingProgram::helper, "/nowhere/SweeplyProxyHelper");
    Capture t;
    t.capture();
    t.helper->setAside = true;
    t.helper->missing = "/nowhere/SweeplyProxyHelper";
    t.helper->onInterrupted()();
    t.helper->answer(Kind::disable, gone);
    EXPECT_EQ(t.helper->started, 0);
    EXPECT_FALSE(t.helper->waiting(Kind::disable));
    EXPECT_EQ(t.proxy->lastError(), named);
    EXPECT_TRUE(t.proxy->proxyLeftSwitched());

    bool stopped = false;
    t.proxy->stop([&] { stopped = true; });
    ASSERT_TRUE(t.helper->waiting(Kind::disable));
    t.helper->answer(Kind::disable, gone);
    EXPECT_TRUE(stopped) << "stopping waited for a helper that cannot start";
    EXPECT_EQ(t.proxy->lastError(), named);

    t.helper->approvalValue = HelperApproval::notRegistered;
    t.helper->registerError = named;
    bool restored = false;
    t.proxy->restoreProxySettings([&] { restored = true; });
    t.helper->answer(Kind::disable, gone);
    EXPECT_TRUE(restored);
    EXPECT_EQ(t.helper->started, 0);
    EXPECT_EQ(t.proxy->lastError(), named);
    EXPECT_TRUE(t.proxy->proxyLeftSwitched());
}

// Programs the app starts that are not beside it are said with how to bring them back, before any start;
// a start without the engine leaves capture off rather than failed.
TEST_F(CaptureController, missingProgramsAreSaidAndAStartWithoutTheEngineStaysOff) {
    runner->missing = "/nowhere/sweeply-proxy";
    helper->missing = "/nowhere/SweeplyProxyHelper";
    EXPECT_EQ(proxy->missingPrograms(),
              (std::vector<std::string>{
                  missingProgramText(MissingProgram::engine, "/nowhere/sweeply-proxy"),
                  missingProgramText(MissingProgram::helper, "/nowhere/SweeplyProxyHelper")}));
    proxy->start();
    EXPECT_TRUE(runner->runs.empty());
    EXPECT_EQ(proxy->state(), CaptureState::idle());
    EXPECT_EQ(proxy->lastError(), missingProgramText(MissingProgram::engine, "/nowhere/sweeply-proxy"));

    // Without proxy settings to switch, the helper is no loss.
    Capture t;
    t.helper->missing = "/nowhere/SweeplyProxyHelper";
    t.helper->approvalValue = HelperApproval::unavailable;
    t.proxy->refreshHelperApproval();
    EXPECT_TRUE(t.proxy->missingPrograms().empty());
}

TEST(MissingProgramTexts, sayWhereAndHowToBuildOrInstall) {
    struct Case {
        MissingProgram which;
        std::string path;
        bool buildFolder;
        std::string text;
        ProgramFault fault = ProgramFault::missing;
    };
    const Case cases[] = {
        {MissingProgram::engine, "/src/build/run/sweeply-proxy", true,
         "Sweeply's capture engine is missing: Sweeply looks for it at /src/build/run/sweeply-proxy. Build "
         "it "
         "with: cmake --build /src/build/run --target sweeply-proxy"},
        {MissingProgram::helper, "/src/build/run/SweeplyProxyHelper", true,
         "Sweeply's helper is missing: Sweeply looks for it at /src/build/run/SweeplyProxyHelper. Build it "
         "with: "
         "cmake --build /src/build/run --target SweeplyProxyHelper"},
        // A folder a shell would split or expand is quoted in the command.
        {MissingProgram::engine, "/home/a b/it's/sweeply-proxy", true,
         "Sweeply's capture engine is missing: Sweeply looks for it at /home/a b/it's/sweeply-proxy. Build "
         "it "
         "with: cmake --build '/home/a b/it'\\''s' --target sweeply-proxy"},
        {MissingProgram::helper, "/usr/lib/sweeply/SweeplyProxyHelper", false,
         "Sweeply's helper is missing: Sweeply looks for it at /usr/lib/sweeply/SweeplyProxyHelper. Install "
         "Sweeply again to bring it back."},
        // There, but not a program that can run.
        {MissingProgram::helper, "/usr/lib/sweeply/SweeplyProxyHelper", false,
         "Sweeply's helper cannot run: /usr/lib/sweeply/SweeplyProxyHelper is not an executable program. "
         "Install Sweeply again to repair it.",
         ProgramFault::notExecutable},
        {MissingProgram::helper, "/src/build/run/SweeplyProxyHelper", true,
         "Sweeply's helper cannot run: /src/build/run/SweeplyProxyHelper is not an executable program. Build "
         "it with: cmake --build /src/build/run --target SweeplyProxyHelper",
         ProgramFault::notExecutable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(missingProgramText(c.which, c.path, c.buildFolder, c.fault), c.text) << c.path;
}

TEST_F(CaptureController, launchCleanupDisablesOnlySettingsLeftApplied) {
    struct Case {
        std::optional<HelperStatus> answer;
        int disables;
    };
    const Case cases[] = {
        {HelperStatus{.applied = true}, 1},
        {HelperStatus{.applied = false}, 0},
        {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        Capture t;
        bool done = false;
        t.proxy->launchCleanup([&] { done = true; });
        t.helper->answerStatus(c.answer);
        EXPECT_EQ(t.helper->count(Kind::disable), c.disables);
        if (c.disables) t.helper->answer(Kind::disable, "Sweeply's helper did not answer");
        EXPECT_TRUE(done);
        EXPECT_FALSE(t.proxy->systemProxyApplied());
        EXPECT_EQ(t.proxy->lastError(),
                  c.disables ? std::optional<std::string>("Sweeply's helper did not answer") : std::nullopt);
    }
}

TEST_F(CaptureController, registeringTheHelperReportsItsFailureAndReadsTheApprovalAgain) {
    helper->registerError = "Couldn't start Sweeply's helper.";
    helper->approvalValue = HelperApproval::requiresApproval;
    proxy->registerHelper();
    EXPECT_EQ(helper->registered, 1);
    EXPECT_EQ(proxy->lastError(), "Couldn't start Sweeply's helper.");
    EXPECT_EQ(proxy->helperApproval(), HelperApproval::requiresApproval);
    helper->registerError.reset();
    helper->approvalValue = HelperApproval::enabled;
    proxy->registerHelper();
    EXPECT_EQ(proxy->lastError(), std::nullopt);
    EXPECT_EQ(proxy->helperApproval(), HelperApproval::enabled);
}

TEST_F(CaptureController, removingTheHelperWhileRoutingIsNoRestart) {
    capture();
    ASSERT_TRUE(proxy->systemProxyApplied());
    helper->approvalValue = HelperApproval::notRegistered;
    proxy->unregisterHelper();
    EXPECT_EQ(helper->unregistered, 1);
    EXPECT_FALSE(proxy->systemProxyApplied());
    EXPECT_EQ(proxy->helperApproval(), HelperApproval::notRegistered);
    // Stopping, the helper hangs up: the app neither calls it again nor reports a restart.
    const int disables = helper->count(Kind::disable);
    helper->onInterrupted()();
    EXPECT_EQ(helper->count(Kind::disable), disables);
    EXPECT_EQ(proxy->lastError(), std::nullopt);
}

// Device decisions edit the lists at any time and reach the engine only while it is live.
TEST_F(CaptureController, deviceDecisionsAndRulesGoOutOnlyWhileLive) {
    using Sent = std::vector<EngineCommand>;
    const auto devices = [](std::vector<std::string> ips) {
        return EngineCommand{EngineCommand::Devices{std::move(ips)}};
    };

    proxy->removeDevice("10.0.0.1"); // idle: lists only
    proxy->setRules({{"a.test"}, {}});
    EXPECT_TRUE(runner->sent.empty());

    proxy->start();
    runner->sent.clear();
    proxy->denyDevice("10.0.0.5"); // not pending: nothing at all
    EXPECT_TRUE(runner->sent.empty());
    proxy->allowDevice("10.0.0.5"); // not pending: still admitted
    proxy->allowDevice("10.0.0.5"); // twice: one entry, the same list sent again
    EXPECT_EQ(proxy->allowedDevices(), std::vector<std::string>{"10.0.0.5"});
    EXPECT_EQ(runner->sent, (Sent{devices({"10.0.0.5"}), devices({"10.0.0.5"})}));

    runner->sent.clear();
    runner->deliver(device("10.0.0.6"));
    proxy->allowDevice("10.0.0.6");
    EXPECT_TRUE(proxy->pendingDevices().empty());
    proxy->removeDevice("10.0.0.5");
    proxy->setRules({{"b.test"}, {"c.test"}});
    lan.reset(); // no LAN address: the same as sharing off
    proxy->setLAN(true);
    EXPECT_EQ(runner->sent, (Sent{devices({"10.0.0.5", "10.0.0.6"}), devices({"10.0.0.6"}),
                                  EngineCommand{EngineCommand::Rules{{{"b.test"}, {"c.test"}}}},
                                  EngineCommand{EngineCommand::Lan{std::nullopt}}}));
    EXPECT_TRUE(proxy->allowedDevices().empty());
}

TEST_F(CaptureController, certificateActionsShowTheStoresTextsAndReadTrustAfter) {
    struct Case {
        bool remove;
        std::optional<CAFailure> failure;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {false, std::nullopt, std::nullopt},
        {false, CAFailure::ca("Start capture once to create the certificate."),
         "Start capture once to create the certificate."},
        {false, CAFailure::system("certutil: bad database"),
         "Certificate not trusted: certutil: bad database"},
        {true, std::nullopt, std::nullopt},
        {true, CAFailure::ca("Couldn't remove the certificate's trust (error 3)."),
         "Couldn't remove the certificate's trust (error 3)."},
        {true, CAFailure::system("Permission denied"), "Permission denied"},
    };
    for (const auto& c : cases) {
        Capture t;
        t.proxy->registerHelper(); // leaves a message the action clears first
        t.helper->registerError = "old";
        t.proxy->registerHelper();
        ASSERT_EQ(t.proxy->lastError(), "old");
        (c.remove ? t.ca->removeFailure : t.ca->trustFailure) = c.failure;
        t.ca->trusted = !c.remove && !c.failure;
        const int reads = t.ca->trustReads;
        c.remove ? t.proxy->removeCertificate() : t.proxy->trustCertificate();
        EXPECT_EQ(t.proxy->lastError(), c.message);
        EXPECT_EQ(t.ca->trustReads, reads + 1);
        EXPECT_EQ(t.proxy->certTrusted(), t.ca->trusted);
    }
}

TEST_F(CaptureController, theTerminalLineNamesThePortTheEngineReported) {
    EXPECT_EQ(proxy->envLine(), std::nullopt);
    proxy->start();
    EXPECT_EQ(proxy->envLine(), std::nullopt); // starting
    runner->deliver(ready(9097));
    ASSERT_TRUE(proxy->envLine());
    EXPECT_EQ(*proxy->envLine(), ProxyEnv::exports(9097, "/data/proxy-ca.pem", "/data/proxy-ca-bundle.pem"));
}

} // namespace
