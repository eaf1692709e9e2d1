#pragma once
// Toasts: the short report of something the user just asked for, the builders that turn the
// engine's results into one line, the toaster that holds the toast a window shows, and the
// act-now operation the panes call with picked items.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Observers.hpp"
#include "Engine/Engine.hpp"
#include "Engine/ManualPlanner.hpp"
#include "Model/RunLog.hpp"

namespace sweeply {

struct Toast {
    std::string text;
    bool failed = false;
    bool working = false;
    std::string id; // fresh for every toast made, so an equal text still counts as new

    static Toast make(std::string text, bool failed, bool working = false);
    // Made once; the same id for the life of the process.
    static const Toast& busy();
    static const Toast& paused();
    static const Toast& notReady();

    using Name = std::function<std::string(const Pick&)>;
    static Toast result(const std::string& verb, const std::string& noun, const std::optional<std::string>& nouns,
                        bool tabs, const std::vector<ActionResult>& results,
                        const std::vector<ManualPlanner::Refused>& refused, const Name& name);
    // The report of a disk cleanup that was stopped or cut short; absent when none was.
    static std::optional<Toast> stopped(const std::vector<ActionResult>& results);
    static bool partial(const ActionResult&);

    bool operator==(const Toast&) const = default;
};

// The toast one window shows. Observed field: "current", told only when the value changes.
class Toaster {
  public:
    const std::optional<Toast>& current() const { return current_; }
    void setCurrent(std::optional<Toast>);
    Observers& observers() { return observers_; }

    // Stands for a view tree without a toaster; compared by identity.
    static const std::shared_ptr<Toaster>& none();
    bool isNone() const { return this == none().get(); }

  private:
    std::optional<Toast> current_;
    Observers observers_;
};

struct ActNowTexts {
    std::optional<std::string> doing; // present participle of the working toast ("Closing")
    std::string verb;                  // past tense of the summary ("Closed")
    std::string noun;
    std::optional<std::string> nouns;
    bool tabs = false;
    Toast::Name name;
};

// Hands the picks to the engine at once and reports to `toaster`: a working toast while the run
// goes on, then its summary. False when the engine refused; the caller then keeps its picks.
bool actNow(Engine&, const std::vector<Pick>& picks, const ActNowTexts&, const std::shared_ptr<Toaster>& toaster);

} // namespace sweeply
