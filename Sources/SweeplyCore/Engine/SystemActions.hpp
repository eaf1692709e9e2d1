#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Records/Actions.hpp"

namespace sweeply {

struct ActionResult;

// The answer of one system action. Views and the engine classify results by these exact prefixes.
struct Outcome {
    std::string result;
    std::optional<std::string> undo;
    std::optional<std::string> note;
    std::optional<std::uint64_t> memory; // what the action was measured to free; replaces the planned figure
    // What a disk cleanup measured it freed; it replaces the job's planned figure in the result.
    std::optional<std::int64_t> bytes = std::nullopt;

    static Outcome done() { return {"done", std::nullopt, std::nullopt}; }
    static Outcome undoable(std::optional<std::string> undo) {
        return {"done", std::move(undo), std::nullopt};
    }
    static Outcome needsYou(const std::string& why) {
        return {"needs you: " + why, std::nullopt, std::nullopt};
    }
    static Outcome failed(const std::string& why) { return {"failed: " + why, std::nullopt, std::nullopt}; }
    static Outcome skipped(const std::string& why) { return {"skipped: " + why, std::nullopt, std::nullopt}; }
    // A disk cleanup the user stopped before it did any work.
    static Outcome stopped() { return {"skipped: stopped", std::nullopt, std::nullopt}; }

    bool operator==(const Outcome&) const = default;
};

// Everything the engine does to the machine goes through here. Calls of one batch arrive at the
// same time on different threads; an implementation serialises what tolerates one user at a time,
// re-checks that its target is still the planned one, and never throws.
class SystemActions {
  public:
    virtual ~SystemActions() = default;
    virtual Outcome closeWindow(const Action&) = 0;
    virtual Outcome quitApp(const Action&) = 0;
    virtual Outcome stopProcess(const Action&) = 0;
    virtual Outcome closeTab(const Action&) { return Outcome::skipped("tabs not supported"); }
    virtual Outcome closeBrowserWindow(const Action&) {
        return Outcome::skipped("browser windows not supported");
    }
    virtual Outcome cleanDisk(const Action&) { return Outcome::skipped("disk cleanup not supported"); }
};

namespace Executor {
// Runs every action at once and returns one result per action, in input order. Blocks until all
// have answered; call it off the main thread.
std::vector<ActionResult> run(const std::vector<Action>& actions, SystemActions& system);
} // namespace Executor

} // namespace sweeply
