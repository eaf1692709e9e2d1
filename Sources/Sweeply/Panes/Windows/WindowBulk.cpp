#include "Panes/Windows/WindowBulk.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Windows/WindowRow.hpp"

namespace sweeply {

namespace {
const char* const saves = "A window or app that asks to save stays open and shows under Needs you.";
}

std::map<std::uint32_t, Action> WindowBulk::planned(const std::vector<Action>& plan, const std::set<std::string>& skipped,
                                                    const Snapshot* s) {
    std::map<std::string, std::uint32_t> systemWindow;
    if (s)
        for (const auto& [id, bw] : s->browserWindowOf)
            systemWindow.try_emplace(bw.browser + ":" + std::to_string(bw.windowID), id);
    std::map<std::uint32_t, Action> out;
    for (const auto& a : plan) {
        if (skipped.contains(a.id())) continue;
        if (a.kind == ActionKind::closeBrowserWindow && a.tab) {
            const auto it = systemWindow.find(a.tab->browser + ":" + std::to_string(a.tab->windowID));
            if (it != systemWindow.end()) out.insert_or_assign(it->second, a);
        } else if (a.kind == ActionKind::closeWindow && a.windowID) {
            out.insert_or_assign(*a.windowID, a);
        }
    }
    return out;
}

std::map<std::uint32_t, Action> WindowBulk::planned(const Engine& e) {
    return planned(e.plan(), e.skipped(), e.snapshot() ? &*e.snapshot() : nullptr);
}

std::string WindowBulk::closeMessage(const std::set<std::uint32_t>& ids, const Snapshot* s) {
    if (!s) return saves;
    std::map<std::string, std::set<std::int64_t>> groups; // by bundle id, ascending
    for (auto id : ids)
        if (const auto it = s->browserWindowOf.find(id); it != s->browserWindowOf.end())
            groups[it->second.browser].insert(it->second.windowID);
    if (groups.empty()) return saves;
    std::string out;
    for (const auto& [browser, windows] : groups) {
        std::int64_t tabs = 0;
        for (const auto& t : s->tabs) tabs += t.browser == browser && windows.contains(t.windowID);
        out += "Includes " + plural(std::int64_t(windows.size()), WindowListSection::browserName(browser) + " window") +
               " with " + plural(tabs, "tab") + ".\n";
    }
    return out + saves;
}

std::string WindowBulk::quitMessage(const std::set<std::int32_t>& pids, const Snapshot* s) {
    std::vector<std::string> names;
    if (s)
        for (const auto& a : s->apps)
            if (pids.contains(a.pid)) names.push_back(a.name);
    if (names.empty()) return saves;
    std::sort(names.begin(), names.end());
    std::string joined = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) joined += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return "Quits " + joined + ", with every window on every workspace.\n" + saves;
}

std::set<std::int32_t> WindowBulk::apps(const std::set<std::uint32_t>& picked, const Snapshot* s) {
    std::set<std::int32_t> out;
    if (s)
        for (const auto& w : s->windows)
            if (picked.contains(w.id)) out.insert(w.pid);
    return out;
}

std::string WindowBulk::name(const Pick& pick, const Snapshot* s) {
    if (const auto* w = std::get_if<Pick::Window>(&pick.value)) {
        if (s)
            for (const auto& x : s->windows)
                if (x.id == w->id) return WindowListSection::name(x);
        return "a window";
    }
    if (const auto* a = std::get_if<Pick::App>(&pick.value)) {
        if (s)
            for (const auto& x : s->apps)
                if (x.pid == a->pid) return x.name;
        return "an app";
    }
    return "an item";
}

std::string WindowBulk::closeTitle(std::size_t windows) { return "Close " + plural(std::int64_t(windows), "window") + " now?"; }
std::string WindowBulk::quitTitle(std::size_t apps) { return "Quit " + plural(std::int64_t(apps), "app") + " now?"; }

WindowBulk::Split WindowBulk::split(const std::set<std::uint32_t>& picked, const std::map<std::uint32_t, Action>& planned,
                                    const std::set<std::string>& queuedIDs) {
    Split out;
    for (auto id : picked) {
        const auto it = planned.find(id);
        if (it == planned.end())
            out.notPlanned.push_back(id);
        else if (queuedIDs.contains(it->second.id()))
            out.queued.push_back(id);
        else
            out.ruled.push_back(it->second);
    }
    return out;
}

WindowBulkBar::Confirm WindowBulkBar::dialog() {
    return [](const std::string& title, const std::string& message, const std::string& button) {
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(title));
        box.setInformativeText(QString::fromStdString(message));
        auto* go = box.addButton(QString::fromStdString(button), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == go;
    };
}

WindowBulkBar::WindowBulkBar(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster,
                             Picks<std::uint32_t>& picks, std::function<void()> changed, Confirm confirm)
    : engine_(std::move(engine)), toaster_(std::move(toaster)), picks_(picks), changed_(std::move(changed)),
      confirm_(std::move(confirm)) {}

std::set<std::uint32_t> WindowBulkBar::picked() const { return {picks_.picked.begin(), picks_.picked.end()}; }

void WindowBulkBar::clear() {
    picks_.picked.clear();
    if (changed_) changed_();
}

void WindowBulkBar::toast(const std::string& text) {
    if (toaster_) toaster_->setCurrent(Toast::make(text, false));
}

std::optional<BulkBarState> WindowBulkBar::state(const std::map<std::uint32_t, Action>& planned) {
    if (picks_.picked.empty()) return std::nullopt;
    const auto ids = picked();
    const auto parts = WindowBulk::split(ids, planned, engine_->queuedIDs());
    const auto windows = [](const std::vector<std::uint32_t>& xs) {
        std::vector<Pick> out;
        for (auto x : xs) out.push_back(Pick::window(x));
        return out;
    };
    BulkBarState bar;
    bar.count = std::int64_t(ids.size());
    bar.busy = engine_->running();
    bar.clear = [this] { clear(); };
    bar.actions.push_back({.title = "Close now", .primary = true, .run = [this] { closeNow(); }});
    if (!parts.notPlanned.empty())
        bar.actions.push_back({.title = "Close at next run",
                               .help = "The next run closes these, even while learning",
                               .run = [this, picks = windows(parts.notPlanned)] {
                                   engine_->queue(picks);
                                   toast("Closing " + std::to_string(picks.size()) + " at the next run");
                                   clear();
                               }});
    if (!parts.queued.empty())
        bar.actions.push_back({.title = "Remove from next run", .run = [this, picks = windows(parts.queued)] {
                                   engine_->unqueue(picks);
                                   toast("Removed " + std::to_string(picks.size()) + " from the next run");
                                   clear();
                               }});
    bar.actions.push_back({.title = "Quit apps", .run = [this] { quitNow(); }});
    bar.actions.push_back({.title = "Always keep apps",
                           .help = "Adds the apps to the Allowlist: Sweeply never closes, quits or stops them",
                           .run = [this, picks = windows({ids.begin(), ids.end()})] {
                               const int added = engine_->keep(picks);
                               toast(added == 0 ? "Already always kept" : "Always keeping " + plural(added, "app"));
                               clear();
                           }});
    if (!parts.ruled.empty())
        bar.actions.push_back({.title = "Skip " + std::to_string(parts.ruled.size()) + " at next run",
                               .help = "Only the next run leaves these alone; later runs judge them again",
                               .run = [this, actions = parts.ruled] {
                                   for (const auto& a : actions) engine_->skip(a);
                                   toast("Skipping " + std::to_string(actions.size()) + " at the next run");
                                   clear();
                               }});
    return bar;
}

void WindowBulkBar::closeNow() {
    const auto ids = picked();
    const auto* s = engine_->snapshot() ? &*engine_->snapshot() : nullptr;
    if (!confirm_(WindowBulk::closeTitle(ids.size()), WindowBulk::closeMessage(ids, s), "Close")) return;
    std::vector<Pick> picks;
    for (auto id : ids) picks.push_back(Pick::window(id));
    act(std::move(picks), "Closing", "Closed", "window");
}

void WindowBulkBar::quitNow() {
    const auto* s = engine_->snapshot() ? &*engine_->snapshot() : nullptr;
    const auto pids = WindowBulk::apps(picked(), s);
    if (!confirm_(WindowBulk::quitTitle(pids.size()), WindowBulk::quitMessage(pids, s), "Quit")) return;
    std::vector<Pick> picks;
    for (auto pid : pids) picks.push_back(Pick::app(pid));
    act(std::move(picks), "Quitting", "Quit", "app");
}

void WindowBulkBar::act(std::vector<Pick> picks, const std::string& doing, const std::string& verb,
                        const std::string& noun) {
    const std::weak_ptr<Engine> weak = engine_;
    ActNowTexts texts{.doing = doing, .verb = verb, .noun = noun, .name = [weak](const Pick& p) {
                          const auto e = weak.lock();
                          return WindowBulk::name(p, e && e->snapshot() ? &*e->snapshot() : nullptr);
                      }};
    if (actNow(*engine_, picks, texts, toaster_ ? toaster_ : Toaster::none())) clear();
}

} // namespace sweeply
