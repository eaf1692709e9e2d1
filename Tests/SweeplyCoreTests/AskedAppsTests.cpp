#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Engine/AskedApps.hpp"

using namespace sweeply;

namespace {

// QTerminal (300, window 31) is asked to quit; Editor (100, window 11) is where the user works.
struct Step {
    enum Kind { ask, answer, focus, ended } kind;
    double at = 0; // seconds after the start
    std::int32_t pid = 300;
    std::optional<std::uint32_t> window;
    bool stayed = true; // answer: left open without the user's say
    bool ours = false;  // focus: expected to be the app's answer, not the user's use
};
const std::string quitKey = "quitApp:/usr/bin/qterminal:300";

Step ask(double at) {
    return {Step::ask, at};
}
Step answer(double at, bool stayed = true) {
    return {Step::answer, at, 300, {}, stayed};
}
Step focus(double at, std::int32_t pid, std::uint32_t window, bool ours) {
    return {Step::focus, at, pid, window, true, ours};
}

TEST(AskedApps, focusIsTheAnswerUntilTheUserComesBack) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool keepsFailure; // the quit's failure stands at the end, whatever the plan says
    };
    const Case cases[] = {
        {"while asked and shortly after, any window of the app",
         {ask(0), focus(1, 300, 31, true), focus(5, 300, 32, true), answer(10), focus(20, 300, 31, true),
          focus(21, 100, 11, false)},
         true},
        {"the question's window stays the answer",
         {ask(0), focus(1, 300, 32, true), focus(2, 100, 11, false), answer(10), focus(100, 300, 32, true)},
         true},
        {"the user's return to a window the app had ends it",
         {ask(0), focus(1, 300, 32, true), focus(2, 100, 11, false), answer(10), focus(100, 300, 31, false),
          focus(110, 300, 32, false)},
         false},
        {"focus handed back to the app is the answer until it goes elsewhere",
         {ask(0), focus(1, 300, 32, true), focus(5, 300, 31, true), answer(10), focus(100, 300, 31, true),
          focus(200, 100, 11, false), focus(300, 300, 31, false)},
         false},
        {"a window the user opens after the answer is the user's",
         {ask(0), focus(2, 100, 11, false), answer(10), focus(100, 300, 33, false)},
         false},
        {"an app that did not stay is forgotten",
         {ask(0), answer(10, false), focus(12, 300, 31, false)},
         false},
        {"a later request that went through keeps an app that stayed before",
         {ask(0), focus(2, 100, 11, false), answer(10), ask(600), answer(610, false),
          focus(615, 300, 31, true)},
         true},
        {"an app that ended is forgotten",
         {ask(0), answer(10), {Step::ended, 11}, focus(12, 300, 31, false)},
         false},
        {"an app never asked", {focus(1, 300, 31, false)}, false},
    };
    const Date start = *parseIso("2025-03-04T09:00:00Z");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AskedApps asked;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            const Date t = addSeconds(start, s.at);
            switch (s.kind) {
            case Step::ask:
                asked.asking(s.pid, {31});
                break;
            case Step::answer:
                asked.answered(s.pid, s.stayed ? std::set<std::string>{quitKey} : std::set<std::string>{}, t);
                break;
            case Step::focus:
                EXPECT_EQ(asked.ours(s.pid, s.window, t), s.ours) << "step " << i;
                break;
            case Step::ended:
                asked.keepOnly({100});
                break;
            }
        }
        EXPECT_EQ(asked.failedKeys(),
                  c.keepsFailure ? std::set<std::string>{quitKey} : std::set<std::string>{});
    }
}

} // namespace
