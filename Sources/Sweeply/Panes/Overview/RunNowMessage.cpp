#include "Panes/Overview/RunNowMessage.hpp"

#include <cmath>

#include "Kit/Toast.hpp"
#include "Model/Format.hpp"
#include "Panes/Overview/HealthTiles.hpp"
#include "Panes/Overview/RunRow.hpp"

namespace sweeply {

namespace {

bool skippedResult(const ActionResult& r) {
    return r.result.compare(0, 7, "skipped") == 0;
}

std::string detail(const ActionResult& r) {
    if (r.note) return *r.note;
    const auto at = r.result.find(": ");
    return at == std::string::npos ? r.result : r.result.substr(at + 2);
}

std::vector<ActionResult> doneOnly(const std::vector<ActionResult>& results) {
    std::vector<ActionResult> out;
    for (const auto& r : results)
        if (r.done()) out.push_back(r);
    return out;
}

std::string timeLeft(double seconds) {
    if (!(seconds >= 3600)) return "under 1 h";
    // A far-off end still reads as a number rather than overflowing.
    const double hours = std::min(std::ceil(seconds / 3600), 1e15);
    return std::to_string(std::int64_t(hours)) + " h";
}

ActionOutcome liveOutcome(const RunRecord& record) {
    const auto& results = record.actions;
    if (results.empty()) return ActionOutcome::done("Nothing to clean right now");
    if (const auto stopped = Toast::stopped(results)) return ActionOutcome::fail(stopped->text);
    for (const auto& r : results)
        if (r.needsAttention())
            return ActionOutcome::fail(RunRow::summary(record) + " · " + r.action.target + ": " + detail(r));
    const auto phrases = RunRow::phrases(doneOnly(results), true);
    std::size_t skipped = 0;
    for (const auto& r : results)
        if (skippedResult(r)) ++skipped;
    if (phrases.empty() && skipped > 0)
        return ActionOutcome::done("Nothing was cleaned · " + std::to_string(skipped) + " skipped");
    std::string text = "Run done · " + (phrases.empty() ? RunRow::summary(record) : RunNowMessage::andList(phrases));
    const auto f = HealthTiles::freed(results);
    const std::uint64_t total = f.memory + std::uint64_t(std::max<std::int64_t>(f.disk, 0));
    if (total > 0) text += " · freed " + Format::bytes(total);
    return ActionOutcome::done(text);
}

ActionOutcome mainOutcome(const RunRecord& record, const std::string& queue, double learningLeft) {
    switch (record.mode) {
    case RunMode::live:
        return liveOutcome(record);
    case RunMode::learning: {
        const std::string plan = record.actions.empty()
                                     ? "nothing to clean yet"
                                     : "would " + RunNowMessage::andList(RunRow::phrases(record.actions, false));
        return ActionOutcome::done("Learning · " + plan + " · Sweeply starts in " + timeLeft(learningLeft) + queue);
    }
    case RunMode::cancelled:
    case RunMode::paused:
        return ActionOutcome::done(RunRow::summary(record));
    case RunMode::held:
        return ActionOutcome::fail(RunRow::summary(record) + " on Overview" + queue);
    }
    return ActionOutcome::done(RunRow::summary(record));
}

} // namespace

std::string RunNowMessage::andList(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    if (items.size() == 1) return items.front();
    std::string out;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out + " and " + items.back();
}

ActionOutcome RunNowMessage::outcome(const std::vector<RunRecord>& records, double learningLeft) {
    if (records.empty()) return ActionOutcome::fail(busy);
    const RunRecord& main = records.front();
    const RunRecord* queueRun = nullptr;
    for (std::size_t i = 1; i < records.size(); ++i)
        if (records[i].mode == RunMode::live) {
            queueRun = &records[i];
            break;
        }
    const ActionResult* queueFailure = nullptr;
    if (queueRun)
        for (const auto& r : queueRun->actions)
            if (r.needsAttention()) {
                queueFailure = &r;
                break;
            }
    std::string queue;
    if (queueFailure)
        queue = " · from your queue: " + queueFailure->action.target + ": " + detail(*queueFailure);
    else if (queueRun)
        if (const auto phrases = RunRow::phrases(doneOnly(queueRun->actions), true); !phrases.empty())
            queue = " · from your queue: " + andList(phrases);
    auto out = mainOutcome(main, queue, learningLeft);
    if (queueFailure) out.failed = true;
    return out;
}

} // namespace sweeply
