#pragma once
// Multi-select over the rows a pane shows: the one plural rule of counted texts, shift-click
// ranges, the "Select all shown" tri-state and the state a pane publishes for its bulk bar.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace sweeply {

// "1 tab", "0 tabs", "2 processes", "-1 files": only exactly 1 is singular.
std::string plural(std::int64_t count, const std::string& singular,
                   const std::optional<std::string>& pluralNoun = std::nullopt);

namespace Selection {

// The rows from the anchor to the target, both included, in display order; only the target when
// there is no anchor or either row is not shown.
template <class ID>
std::vector<ID> range(const std::optional<ID>& anchor, const ID& target, const std::vector<ID>& order) {
    if (!anchor) return {target};
    const auto a = std::find(order.begin(), order.end(), *anchor);
    const auto t = std::find(order.begin(), order.end(), target);
    if (a == order.end() || t == order.end()) return {target};
    const auto [from, to] = std::minmax(a, t);
    return {from, to + 1};
}

// The picked set after a box was set to `on`: with Shift the whole run from the anchor changes.
template <class ID>
std::unordered_set<ID> click(const ID& clicked, bool on, bool shift, const std::optional<ID>& anchor,
                             const std::vector<ID>& order, std::unordered_set<ID> picked) {
    const auto rows = shift ? range(anchor, clicked, order) : std::vector<ID>{clicked};
    for (const auto& id : rows) {
        if (on)
            picked.insert(id);
        else
            picked.erase(id);
    }
    return picked;
}

} // namespace Selection

enum class AllShown { off, mixed, on };

// The state a list's selection lives in; owned by the pane.
template <class ID> struct Picks {
    std::unordered_set<ID> picked;
    std::optional<ID> anchor;

    // A box toggled by the user: the anchor moves to it after every click.
    void toggle(const ID& id, bool on, bool shift, const std::vector<ID>& order) {
        picked = Selection::click(id, on, shift, anchor, order, std::move(picked));
        anchor = id;
    }
    bool contains(const ID& id) const { return picked.contains(id); }

    // Over the shown rows only; hidden picks count for nothing.
    AllShown allShown(const std::vector<ID>& order) const {
        const auto n = std::count_if(order.begin(), order.end(), [&](const ID& id) { return picked.contains(id); });
        if (n == 0) return AllShown::off;
        return std::size_t(n) == order.size() ? AllShown::on : AllShown::mixed;
    }
    // A click on "Select all shown": on unless every shown row is picked; hidden picks and the
    // anchor are left alone.
    void clickAllShown(const std::vector<ID>& order) {
        const bool on = allShown(order) != AllShown::on;
        for (const auto& id : order) {
            if (on)
                picked.insert(id);
            else
                picked.erase(id);
        }
    }
    void selectPlanned(const std::vector<ID>& planned) { picked = {planned.begin(), planned.end()}; }
};

// The header shows only over a non-empty list that offers something.
inline bool pickHeaderShown(std::size_t shown, bool selectAll, std::size_t planned) {
    return shown > 0 && (selectAll || planned > 0);
}

struct BulkAction {
    std::string title;
    bool primary = false;
    bool enabled = true;
    std::optional<std::string> help;
    std::function<void()> run;
};

struct BulkBarState {
    std::int64_t count = 0;
    std::vector<BulkAction> actions;
    bool busy = false;
    std::function<void()> clear;
};

// The bar a window draws when several parts publish one: the first present value in view order.
std::optional<BulkBarState> firstBulkBar(const std::vector<std::optional<BulkBarState>>& published);

} // namespace sweeply
