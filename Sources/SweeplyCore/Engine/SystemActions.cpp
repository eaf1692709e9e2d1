#include "Engine/SystemActions.hpp"

#include <future>

#include "Model/RunLog.hpp"

namespace sweeply::Executor {

namespace {

Outcome dispatch(SystemActions& system, const Action& a) {
    switch (a.kind) {
    case ActionKind::closeWindow:
        return system.closeWindow(a);
    case ActionKind::quitApp:
        return system.quitApp(a);
    case ActionKind::stopProcess:
        return system.stopProcess(a);
    case ActionKind::closeTab:
        return system.closeTab(a);
    case ActionKind::closeBrowserWindow:
        return system.closeBrowserWindow(a);
    case ActionKind::cleanDisk:
        return system.cleanDisk(a);
    }
    return Outcome::failed("no result");
}

} // namespace

std::vector<ActionResult> run(const std::vector<Action>& actions, SystemActions& system) {
    // Every action starts before any result is read: a slow quit must not hold back the rest.
    std::vector<std::future<Outcome>> running;
    running.reserve(actions.size());
    for (const Action& a : actions)
        running.push_back(std::async(std::launch::async, [&system, a] { return dispatch(system, a); }));

    std::vector<ActionResult> results;
    results.reserve(actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i) {
        std::optional<Outcome> outcome;
        try {
            outcome = running[i].get();
        } catch (...) {
            // An implementation that throws broke its promise; the run still gets one result per action.
        }
        if (!outcome) outcome = Outcome::failed("no result");
        results.push_back(ActionResult{actions[i], outcome->result, outcome->undo, outcome->note});
        if (outcome->memory) results.back().action.memory = *outcome->memory;
        if (outcome->bytes && results.back().action.disk) results.back().action.disk->bytes = *outcome->bytes;
    }
    return results;
}

} // namespace sweeply::Executor
