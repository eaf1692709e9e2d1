#pragma once
// The state behind a button whose work takes a moment: idle → running → done or failed → idle,
// with the done face held 1.5 s and the failed one 2.5 s. Generation counters, not locks, make
// stale waits leave newer state alone. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/Observers.hpp"

namespace sweeply {

enum class ActionPhase { idle, running, done, failed };

struct ActionOutcome {
    bool failed = false;
    std::optional<std::string> message;
    static ActionOutcome done(std::optional<std::string> m = std::nullopt) { return {false, std::move(m)}; }
    static ActionOutcome fail(std::optional<std::string> m = std::nullopt) { return {true, std::move(m)}; }
    bool operator==(const ActionOutcome&) const = default;
};

struct InlineMessage {
    std::string text;
    bool failed = false;
    bool operator==(const InlineMessage&) const = default;
};

// Observed fields: "phase", "inline", told only on change.
class ActionRunner : public std::enable_shared_from_this<ActionRunner> {
  public:
    using Finish = std::function<void(ActionOutcome)>;
    // Starts the work; it calls Finish once, on the main thread, when it ends.
    using Work = std::function<void(Finish)>;
    using Deliver = std::function<void(const ActionOutcome&)>;
    // Waits the given seconds, then calls back on the main thread.
    using Sleep = std::function<void(double seconds, std::function<void()> then)>;

    // Without `sleep`, a main-thread timer.
    static std::shared_ptr<ActionRunner> create(ActionPhase start = ActionPhase::idle, Sleep sleep = {});

    // False, and nothing started, while a run is under way.
    bool run(Work work, Deliver deliver);
    void showInline(std::string text, bool failed);

    ActionPhase phase() const { return phase_; }
    const std::optional<InlineMessage>& inlineMessage() const { return inline_; }
    std::int64_t generation() const { return generation_; }
    std::int64_t inlineGeneration() const { return inlineGeneration_; }
    Observers& observers() { return observers_; }

  private:
    ActionRunner(ActionPhase start, Sleep sleep);
    void setPhase(ActionPhase p) { observers_.set(phase_, p, "phase"); }
    void finished(std::int64_t g, const ActionOutcome&, const Deliver&);

    ActionPhase phase_;
    std::optional<InlineMessage> inline_;
    Sleep sleep_;
    std::int64_t generation_ = 0;
    std::int64_t inlineGeneration_ = 0;
    Observers observers_;
};

} // namespace sweeply
