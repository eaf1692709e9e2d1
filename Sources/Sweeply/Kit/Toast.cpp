#include "Kit/Toast.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Base/Text.hpp"
#include "Base/Uuid.hpp"
#include "Kit/Selection.hpp"
#include "Kit/ShownText.hpp"
#include "Model/Format.hpp"

namespace sweeply {

Toast Toast::make(std::string text, bool failed, bool working) {
    return {std::move(text), failed, working, newUuid()};
}

const Toast& Toast::busy() {
    static const Toast t = make("A cleanup is running; try again in a moment. Your picks are kept.", true);
    return t;
}

const Toast& Toast::paused() {
    static const Toast t = make("Disk cleanup is paused. Resume or stop it on the Disk tab.", true);
    return t;
}

const Toast& Toast::notReady() {
    static const Toast t = make("Sweeply is not ready yet; try again in a moment. Your picks are kept.", true);
    return t;
}

bool Toast::partial(const ActionResult& r) {
    return r.action.disk && r.note && r.note->find("could not be removed") != std::string::npos;
}

namespace {

std::vector<std::string> split(const std::string& text, const std::string& by) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (auto at = text.find(by); at != std::string::npos; at = text.find(by, from)) {
        out.push_back(text.substr(from, at - from));
        from = at + by.size();
    }
    out.push_back(text.substr(from));
    return out;
}

std::int64_t counted(const ActionResult& r, bool tabs) {
    if (tabs && r.action.windowTabs) return std::int64_t(r.action.windowTabs->size());
    return 1;
}

// A rule that found nothing to clean did what was asked: neither a failure nor one of the cleaned.
constexpr std::string_view nothingToClean = "nothing to clean";
bool foundNothing(const ActionResult& r) {
    return r.action.disk && r.result == "skipped: " + std::string(nothingToClean);
}

// What the done cleanups freed on disk; a move to the Trash frees nothing yet.
std::int64_t freedOnDisk(const std::vector<const ActionResult*>& done) {
    std::int64_t sum = 0;
    for (const auto* r : done)
        if (r->action.disk && !r->action.disk->trash) sum += std::max<std::int64_t>(r->action.disk->bytes, 0);
    return sum;
}

// A cleanup's note as a toast shows it: what it did to the items, without the lines its tools printed
// ("npm: npm warn …"), which the run's details keep.
std::optional<std::string> shownNote(const ActionResult& r) {
    if (!r.note) return std::nullopt;
    if (!r.action.disk || r.action.disk->commands.empty()) return *r.note;
    std::vector<std::string> tools;
    for (const auto& command : r.action.disk->commands)
        if (!command.empty()) tools.push_back(command.front().substr(command.front().rfind('/') + 1) + ": ");
    std::string out;
    for (const auto& part : split(*r.note, "; ")) {
        if (std::any_of(tools.begin(), tools.end(), [&](const std::string& t) { return part.starts_with(t); }))
            continue;
        out += (out.empty() ? "" : "; ") + part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string reasonOf(const ActionResult& r) {
    if (r.note) return *r.note;
    const auto at = r.result.find(": ");
    return at == std::string::npos ? r.result : r.result.substr(at + 2);
}

} // namespace

std::optional<Toast> Toast::stopped(const std::vector<ActionResult>& results) {
    std::vector<const ActionResult*> disk;
    for (const auto& r : results)
        if (r.action.disk) disk.push_back(&r);
    const auto any = [&](auto pred) { return std::any_of(disk.begin(), disk.end(), pred); };
    const auto count = [&](auto pred) { return std::count_if(disk.begin(), disk.end(), pred); };
    if (!any([](const ActionResult* r) { return r->notRun() || r->cutShort(); })) return std::nullopt;
    const std::string head = any([](const ActionResult* r) { return r->pauseRanOut(); })
                                 ? "Pause ran out, so it stopped"
                                 : "Stopped";
    const auto cut = std::find_if(disk.begin(), disk.end(), [](const ActionResult* r) { return r->cutShort(); });
    if (!any([](const ActionResult* r) { return r->action.disk->rule.has_value(); })) {
        std::string detail = "nothing moved to the Trash";
        if (cut != disk.end()) {
            const auto pieces = split(*(*cut)->note, "; ");
            if (pieces.size() >= 2) detail = pieces[1];
        }
        return make(head + " · " + detail, true);
    }
    const auto done = count([](const ActionResult* r) { return r->done() && !r->cutShort(); });
    std::string text = head + " · cleaned " + std::to_string(done) + " of " +
                       plural(std::int64_t(disk.size()), "rule");
    if (cut != disk.end()) text += " and part of " + shownText((*cut)->action.target);
    if (const auto k = count([](const ActionResult* r) { return r->notRun(); }); k > 0)
        text += " · " + std::to_string(k) + " not run";
    if (const auto f = count([](const ActionResult* r) { return r->needsAttention(); }); f > 0)
        text += " · " + std::to_string(f) + " failed";
    return make(text, true);
}

Toast Toast::result(const std::string& verb, const std::string& noun, const std::optional<std::string>& nouns,
                    bool tabs, const std::vector<ActionResult>& results,
                    const std::vector<ManualPlanner::Refused>& refused, const Name& name) {
    if (auto s = stopped(results)) return *s;
    std::vector<const ActionResult*> done;
    std::vector<std::string> lines;
    std::int64_t idle = 0;
    for (const auto& r : results) {
        if (r.done())
            done.push_back(&r);
        else if (foundNothing(r))
            ++idle;
        else
            lines.push_back(shownText(r.action.target) + ": " + reasonOf(r));
    }
    std::int64_t refusedCount = 0;
    for (const auto& r : refused) {
        if (r.reason == nothingToClean) {
            ++idle;
            continue;
        }
        ++refusedCount;
        lines.push_back(shownText(name ? name(r.pick) : std::string()) + ": " + r.reason);
    }
    std::int64_t doneCount = 0;
    for (const auto* r : done) doneCount += counted(*r, tabs);
    const std::int64_t freed = freedOnDisk(done);
    const std::string freedText = freed > 0 ? " · freed " + Format::byteCount(freed, Format::ByteCountStyle::file) : "";
    const std::string idleText = idle > 0 ? " · " + std::to_string(idle) + " had nothing to clean" : "";
    if (!lines.empty()) {
        std::string text;
        if (!done.empty()) {
            std::int64_t total = refusedCount;
            for (const auto& r : results)
                if (!foundNothing(r)) total += counted(r, tabs);
            text = verb + " " + std::to_string(doneCount) + " of " + plural(total, noun, nouns) + freedText + " · ";
        }
        text += lines.front();
        if (lines.size() > 1) text += " · " + std::to_string(lines.size() - 1) + " more";
        return make(text + idleText, true);
    }
    if (done.empty() && idle > 0) return make("Nothing to clean", false);
    const auto partialIt = std::find_if(done.begin(), done.end(), [](const ActionResult* r) { return partial(*r); });
    std::optional<std::string> detail;
    if (done.size() == 1)
        detail = shownNote(*done.front());
    else if (partialIt != done.end())
        detail = shownText((*partialIt)->action.target) + ": " + shownNote(**partialIt).value_or("");
    std::string text = verb + " " + plural(doneCount, noun, nouns) + freedText;
    if (detail) text += " · " + *detail;
    return make(text + idleText, partialIt != done.end());
}

void Toaster::setCurrent(std::optional<Toast> t) { observers_.set(current_, std::move(t), "current"); }

const std::shared_ptr<Toaster>& Toaster::none() {
    static const auto n = std::make_shared<Toaster>();
    return n;
}

bool actNow(Engine& engine, const std::vector<Pick>& picks, const ActNowTexts& texts,
            const std::shared_ptr<Toaster>& toaster) {
    // The toaster may belong to a window that closes before the run ends; it is then left alone.
    std::weak_ptr<Toaster> weak = toaster;
    auto refused = engine.actNow(picks, false,
                                 [weak, texts](const std::vector<ActionResult>& results,
                                               const Engine::Refusals& refusals) {
                                     if (auto t = weak.lock())
                                         t->setCurrent(Toast::result(texts.verb, texts.noun, texts.nouns,
                                                                     texts.tabs, results, refusals, texts.name));
                                 });
    if (!refused) {
        if (engine.actNowBlock() == Engine::ActNowBlock::notReady)
            toaster->setCurrent(Toast::notReady());
        else if (engine.diskRun() && engine.diskRun()->paused)
            toaster->setCurrent(Toast::paused());
        else
            toaster->setCurrent(Toast::busy());
        return false;
    }
    if (texts.doing && engine.running()) {
        const auto n = std::int64_t(picks.size()) - std::int64_t(refused->size());
        toaster->setCurrent(Toast::make(*texts.doing + " " + plural(n, texts.noun, texts.nouns) + "…", false, true));
    }
    return true;
}

} // namespace sweeply
