#include "Capture/FlowStore.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace sweeply {

std::shared_ptr<FlowStore> FlowStore::create(Setup setup) {
    return std::shared_ptr<FlowStore>(new FlowStore(std::move(setup)));
}

FlowStore::FlowStore(Setup setup) : setup_(std::move(setup)), log_(setup_.maxFlows, setup_.maxBodyBytes) {
    std::set<SidebarPick> pins;
    if (setup_.defaults)
        if (const auto stored = setup_.defaults->strings(pinsKey))
            for (const auto& text : *stored)
                if (auto pick = SidebarPick::fromPinText(text)) pins.insert(std::move(*pick));
    // Written back at once, so the stored list is sorted and free of strays after every launch.
    setPins(std::move(pins));
}

void FlowStore::setPins(std::set<SidebarPick> pins) {
    const bool changed = pins != pins_;
    pins_ = std::move(pins);
    savePins();
    if (changed) observers_.notify("pins");
}

void FlowStore::savePins() const {
    if (!setup_.defaults) return;
    std::vector<std::string> texts;
    for (const auto& p : pins_)
        if (auto t = p.pinText()) texts.push_back(std::move(*t));
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    setup_.defaults->setStrings(pinsKey, texts);
}

void FlowStore::enqueue(const ProxyEvent& event) {
    ProxyEvent e = event;
    std::optional<std::int32_t> pid;
    std::optional<std::string>* program = nullptr;
    if (auto* r = std::get_if<ProxyRequest>(&e.value)) pid = r->pid, program = &r->process;
    if (auto* t = std::get_if<ProxyTunnel>(&e.value)) pid = t->pid, program = &t->process;
    if (auto* x = std::get_if<ProxyEvent::Error>(&e.value); x && x->host) pid = x->pid, program = &x->process;
    // The engine's name was read while the client ran: it wins over a read now, when a short-lived client
    // may be gone. Without one, the process at the pid now made the request, unless it is gone: then it was
    // most likely the last one seen there. Either way the flow keeps the name it arrives with, so a later
    // process at the pid never renames it.
    if (pid && program) {
        if (*program && !(*program)->empty()) {
            pidNames_.insert_or_assign(*pid, **program);
        } else {
            auto name = setup_.processName ? setup_.processName(*pid) : std::nullopt;
            const std::string unknown = "pid " + std::to_string(*pid);
            if (name)
                pidNames_.insert_or_assign(*pid, *name);
            else if (const auto it = pidNames_.find(*pid); it == pidNames_.end())
                pidNames_.emplace(*pid, unknown);
            else if (it->second != unknown)
                name = it->second;
            *program = std::move(name); // none known: the flow is named by its pid
        }
    }
    pending_.push_back(std::move(e));
    if (scheduled_ || !setup_.timers) return;
    scheduled_ = true;
    setup_.timers->after(setup_.interval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->flush();
    });
}

void FlowStore::flush() {
    scheduled_ = false;
    if (pending_.empty()) return;
    auto batch = std::exchange(pending_, {});
    log_.apply(batch);
    const auto& live = log_.byID();
    std::unordered_set<std::uint64_t> done; // a flow the batch touched many times is described once
    for (const auto& event : batch) {
        if (std::holds_alternative<ProxyWSMessage>(event.value)) continue; // messages never change the text
        const auto id = log_.flowID(event);
        if (!id || !done.insert(*id).second) continue;
        const auto flow = live.find(*id);
        if (flow == live.end()) {
            searchText_.erase(*id);
            continue;
        }
        const Flow& f = flow->second;
        // The name the flow arrived with; the table's filter also tries the name it shows now.
        searchText_[*id] = RequestRow::haystack(f, AppNames().name(f));
    }
    // Evicted flows that no batch touched again leave their texts behind until they outnumber the log.
    if (searchText_.size() > live.size())
        std::erase_if(searchText_, [&live](const auto& entry) { return !live.contains(entry.first); });
    ++revision_;
    observers_.notify("log");
    observers_.notify("revision");
}

void FlowStore::clear() {
    flush();
    observers_.notify("clearing"); // a reader part way through a flow takes what it still needs
    pidNames_.clear();
    searchText_.clear();
    log_.clear();
    ++revision_;
    observers_.notify("log");
    observers_.notify("revision");
}

void FlowStore::newSession() {
    flush();
    log_.newSession();
}

} // namespace sweeply
