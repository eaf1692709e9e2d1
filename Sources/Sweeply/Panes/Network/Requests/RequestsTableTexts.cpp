#include "Panes/Network/Requests/RequestsTableTexts.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "Capture/ProxyExport.hpp"

namespace sweeply::RequestsTableTexts {

const std::vector<Column>& columns() {
    using K = RowOrder::Key;
    static const std::vector<Column> all = {
        {"#", K::id, 32, 44, 64, true},         {"Code", K::code, 44, 56, 72, false},
        {"Method", K::method, 50, 64, 90, false}, {"URL", K::url, 0, 0, 0, false},
        {"App", K::app, 70, 120, 200, false},   {"Time", K::time, 50, 72, 90, true},
        {"Size", K::size, 50, 84, 100, true},
    };
    return all;
}

int column(RowOrder::Key key) {
    const auto& all = columns();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].key == key) return int(i);
    return 0;
}

std::string cellText(const RequestRow& row, RowOrder::Key key) {
    switch (key) {
    case RowOrder::Key::id:
        return std::to_string(row.id);
    case RowOrder::Key::code:
        return row.codeText;
    case RowOrder::Key::method:
        return row.method;
    case RowOrder::Key::url:
        return row.url;
    case RowOrder::Key::app:
        return row.app;
    case RowOrder::Key::time:
        return RequestRow::timeText(row.time);
    case RowOrder::Key::size:
        return RequestRow::sizeText(row.size);
    }
    return {};
}

Swatch codeColour(const RequestRow& row) {
    if (row.failed) return Palette::error;
    if (row.code >= 400) return Palette::closeText;
    if (row.locked) return Palette::textSecondary;
    return Palette::text;
}

namespace {

// Whether a cell draws the same for both rows: the code's colour and the URL's host show too.
bool sameCell(const RequestRow& a, const RequestRow& b, RowOrder::Key key) {
    switch (key) {
    case RowOrder::Key::code:
        return a.codeText == b.codeText && a.locked == b.locked && codeColour(a) == codeColour(b);
    case RowOrder::Key::url:
        return a.url == b.url && a.host == b.host;
    default:
        return cellText(a, key) == cellText(b, key);
    }
}

// The runs of rows marked, top down.
std::vector<RowsChange::Span> runs(const std::vector<bool>& marked) {
    std::vector<RowsChange::Span> out;
    for (int i = 0; i < int(marked.size()); ++i) {
        if (!marked[std::size_t(i)]) continue;
        if (!out.empty() && out.back().last == i - 1)
            out.back().last = i;
        else
            out.push_back({i, i});
    }
    return out;
}

} // namespace

RowsChange rowsChange(const std::vector<RequestRow>& before, const std::vector<RequestRow>& after,
                      std::size_t maxSpans) {
    RowsChange out;
    std::unordered_map<std::uint64_t, int> newRow;
    newRow.reserve(after.size());
    for (int j = 0; j < int(after.size()); ++j)
        if (!newRow.emplace(after[std::size_t(j)].id, j).second) return {.wholesale = true};

    std::vector<bool> removed(before.size()), inserted(after.size(), true);
    out.kept.assign(before.size(), -1);
    int last = -1;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto it = newRow.find(before[i].id);
        if (it == newRow.end()) {
            removed[i] = true;
            continue;
        }
        const int j = it->second;
        // The same id twice in the old rows: the second would claim the row the first kept.
        if (!inserted[std::size_t(j)]) return {.wholesale = true};
        inserted[std::size_t(j)] = false;
        out.kept[i] = j;
        if (j < last) out.reordered = true;
        last = j;
    }
    out.removed = runs(removed);
    std::reverse(out.removed.begin(), out.removed.end());
    out.inserted = runs(inserted);
    if (out.removed.size() + out.inserted.size() > maxSpans) return {.wholesale = true};

    // Changed cells row by row in the new order; neighbours with the same columns share one block.
    std::vector<std::pair<int, int>> columnsOf(after.size(), {-1, -1});
    const auto& cols = columns();
    for (std::size_t i = 0; i < before.size(); ++i) {
        const int j = out.kept[i];
        if (j < 0 || before[i] == after[std::size_t(j)]) continue;
        auto& span = columnsOf[std::size_t(j)];
        for (int c = 0; c < int(cols.size()); ++c) {
            if (sameCell(before[i], after[std::size_t(j)], cols[std::size_t(c)].key)) continue;
            if (span.first < 0) span.first = c;
            span.second = c;
        }
    }
    for (int j = 0; j < int(after.size()); ++j) {
        const auto [first, lastColumn] = columnsOf[std::size_t(j)];
        if (first < 0) continue;
        auto& blocks = out.changed;
        if (!blocks.empty() && blocks.back().lastRow == j - 1 && blocks.back().firstColumn == first &&
            blocks.back().lastColumn == lastColumn)
            blocks.back().lastRow = j;
        else
            blocks.push_back({j, j, first, lastColumn});
    }
    return out;
}

namespace {

// Which old rows kept their place among the others: those of a longest run of kept rows whose order
// did not change (a longest increasing run of their new rows). None when fewer than half the kept rows
// are in it: the order changed as a whole, as a new sort does, and no row's place says where to look.
std::vector<bool> inPlace(const std::vector<int>& kept) {
    std::vector<int> tails;                   // for each run length, the old row ending the lowest such run
    std::vector<int> previous(kept.size(), -1); // the row before it in its run
    std::size_t count = 0;
    for (int i = 0; i < int(kept.size()); ++i) {
        const int j = kept[std::size_t(i)];
        if (j < 0) continue;
        ++count;
        const auto at = std::lower_bound(tails.begin(), tails.end(), j,
                                         [&kept](int row, int to) { return kept[std::size_t(row)] < to; });
        if (at != tails.begin()) previous[std::size_t(i)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> out(kept.size());
    if (tails.empty() || 2 * tails.size() < count) return out;
    for (int i = tails.back(); i >= 0; i = previous[std::size_t(i)]) out[std::size_t(i)] = true;
    return out;
}

} // namespace

int scrollAfter(const RowsChange& change, int value, int rowHeight, int viewport, int rowsBefore, int rowsAfter) {
    const int endBefore = std::max(0, rowsBefore * rowHeight - viewport);
    const int endAfter = std::max(0, rowsAfter * rowHeight - viewport);
    if (value <= 0 || rowHeight <= 0) return 0;
    if (value >= endBefore) return endAfter;
    if (change.wholesale) return std::min(value, endAfter);
    // Rows that moved past others (a flow growing in a size sort) are not where the eye is held.
    const std::vector<bool> still = change.reordered ? inPlace(change.kept) : std::vector<bool>();
    const int top = value / rowHeight;
    for (int i = top; i < int(change.kept.size()); ++i) {
        const int j = change.kept[std::size_t(i)];
        if (j < 0 || (change.reordered && !still[std::size_t(i)])) continue;
        // The first row in view that is kept stays as far from the view's top as it was.
        return std::clamp(value + (j - i) * rowHeight, 0, endAfter);
    }
    return std::min(value, endAfter);
}

int idDigits(std::uint64_t largestID) {
    return std::max(4, int(std::to_string(largestID).size()));
}

int scrollAfterSort(const RowsChange& change, int value, int rowHeight, int viewport, int rowsBefore, int rowsAfter,
                    std::optional<int> selected) {
    const auto otherwise = [&] { return scrollAfter(change, value, rowHeight, viewport, rowsBefore, rowsAfter); };
    if (!selected || rowHeight <= 0 || change.wholesale || *selected < 0 || *selected >= int(change.kept.size()))
        return otherwise();
    const int row = change.kept[std::size_t(*selected)];
    if (row < 0) return otherwise();
    const int endAfter = std::max(0, rowsAfter * rowHeight - viewport);
    const int wasAt = *selected * rowHeight - value; // from the view's top, in pixels
    const bool wasInView = wasAt >= 0 && wasAt + rowHeight <= viewport;
    const int at = wasInView ? wasAt : (viewport - rowHeight) / 2;
    return std::clamp(row * rowHeight - at, 0, endAfter);
}

int stripePhase(const RowsChange& change, int phase, int top) {
    phase &= 1;
    if (change.wholesale) return phase;
    const std::vector<bool> still = change.reordered ? inPlace(change.kept) : std::vector<bool>();
    for (int i = std::max(0, top); i < int(change.kept.size()); ++i) {
        const int j = change.kept[std::size_t(i)];
        if (j < 0 || (change.reordered && !still[std::size_t(i)])) continue;
        return (phase + i - j) & 1; // two's complement: odd differences flip it whatever their sign
    }
    return phase;
}

std::optional<UrlSplit> splitUrl(const std::string& url, const std::string& host) {
    if (host.empty()) return std::nullopt;
    const auto at = url.find(host);
    if (at == std::string::npos) return std::nullopt;
    return UrlSplit{url.substr(0, at), host, url.substr(at + host.size())};
}

std::vector<RowOrder> clicked(const std::vector<RowOrder>& order, RowOrder::Key key) {
    if (!order.empty() && order.front().key == key) {
        auto out = order;
        out.front().descending = !out.front().descending;
        return out;
    }
    std::vector<RowOrder> out{{key, false}};
    for (const auto& o : order)
        if (o.key != key) out.push_back(o);
    return out;
}

EmptyMessage emptyMessage(bool storeEmpty, const CaptureState& state) {
    if (!storeEmpty) return {"No matching requests", std::nullopt};
    const auto* capturing = state.capturingState();
    return {capturing ? "Waiting for requests on port " + std::to_string(capturing->port) : "Waiting for requests",
            "Open a page in Chrome or Firefox, or run a command in a terminal. Phones connect from Setup…"};
}

std::vector<MenuItem> menu(const Flow& flow, const std::string& app, const ProxyRules& rules,
                           const std::set<SidebarPick>& pins) {
    using A = MenuItem::Act;
    const bool tunnel = flow.kind == Flow::Kind::tunnel;
    std::vector<MenuItem> out = {
        {"Copy URL", A::copy, true, flow.url, std::nullopt},
        {"Copy as cURL", A::copy, !tunnel, tunnel ? std::string() : Curl::command(flow), std::nullopt},
        {"Copy as fetch", A::copy, !tunnel, tunnel ? std::string() : Fetch::command(flow), std::nullopt},
    };
    const std::string& host = flow.host;
    if (!host.empty()) {
        if (!rules.decrypts(host)) {
            const bool never = std::any_of(rules.never.begin(), rules.never.end(),
                                           [&host](const std::string& e) { return ProxyRules::matches(e, host); });
            if (never)
                out.push_back({host + " is in Never decrypt", A::none, false, host, std::nullopt});
            else
                out.push_back({"Enable SSL Proxying for " + host, A::enableSSL, true, host, std::nullopt});
        }
        out.push_back({"Add " + host + " to Never decrypt", A::neverDecrypt, true, host, std::nullopt});
        const auto pin = SidebarPick::host(host);
        out.push_back({(pins.contains(pin) ? "Unpin " : "Pin ") + host, A::toggle, true, host, pin});
    }
    const auto pin = SidebarPick::app(app);
    out.push_back({(pins.contains(pin) ? "Unpin " : "Pin ") + app, A::toggle, true, app, pin});
    return out;
}

} // namespace sweeply::RequestsTableTexts
