#pragma once
// The pure half of the requests table: its columns, cell colours and texts, the empty message and the
// items of a row's context menu.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Capture/CaptureState.hpp"
#include "Capture/RequestRows.hpp"
#include "Kit/Theme.hpp"
#include "Records/ProxyRules.hpp"

namespace sweeply::RequestsTableTexts {

struct Column {
    const char* title;
    RowOrder::Key key;
    int minWidth, idealWidth, maxWidth; // 0: takes the width the others leave
    bool numeric;                       // right-aligned digits of equal width
};
// "#", "Code", "Method", "URL", "App", "Time", "Size", in that order.
const std::vector<Column>& columns();
int column(RowOrder::Key);

// The digits the # column makes room for: those of the largest id shown, and at least four.
int idDigits(std::uint64_t largestID);

// The text of a cell.
std::string cellText(const RequestRow&, RowOrder::Key);
// Failed first, then error statuses, then tunnels.
Swatch codeColour(const RequestRow&);

// The table's rows going from one list to the next in place, so that the view keeps its selection,
// current cell and scroll position: rows are told apart by their ids.
struct RowsChange {
    struct Span {
        int first = 0, last = 0; // rows, both included
        bool operator==(const Span&) const = default;
    };
    struct Cells {
        int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
        bool operator==(const Cells&) const = default;
    };
    bool wholesale = false;      // too scattered to apply piece by piece: replace every row instead
    std::vector<Span> removed;   // in the old rows, from the bottom up, each applied before the next
    bool reordered = false;      // the rows kept change their order among themselves
    std::vector<Span> inserted;  // in the new rows, from the top down, each applied before the next
    std::vector<Cells> changed;  // in the new rows: the cells whose shown value differs
    std::vector<int> kept;       // for each old row its new row, -1 where it went
    bool operator==(const RowsChange&) const = default;
};
// More removed and inserted spans than `maxSpans` (or an id twice) make the change wholesale.
RowsChange rowsChange(const std::vector<RequestRow>& before, const std::vector<RequestRow>& after,
                      std::size_t maxSpans = 64);

// Where the table scrolls after a change, in pixels, its rows `rowHeight` high in a view `viewport` high:
// at the top it stays there and at the end it stays at the end, following rows that arrive there;
// elsewhere the first row in view that is kept and kept its place among the others stays where it was
// on the screen, also when other rows moved past it. A wholesale change, or an order changed as a whole
// (most rows moved), keeps the position as it was.
int scrollAfter(const RowsChange&, int value, int rowHeight, int viewport, int rowsBefore, int rowsAfter);
// Where the table scrolls after a new sort or a reversal: the selected row (`selected`, its old row) in
// view, where it was on the screen when it was in view, else in the middle, as mail clients and file
// managers do; with no row selected, or one the change lost, as `scrollAfter`.
int scrollAfterSort(const RowsChange&, int value, int rowHeight, int viewport, int rowsBefore, int rowsAfter,
                    std::optional<int> selected);

// The zebra stripes: row `r` is striped when (r + phase) is odd. After a change the phase keeps the stripe
// of the first row in view that `scrollAfter` keeps in its place, so that rows arriving above or going
// do not flip the stripes of the rows in view at the arrival rate. `top` is the old first row in view.
int stripePhase(const RowsChange&, int phase, int top);
inline bool striped(int row, int phase) {
    return ((row + phase) & 1) == 1;
}

// The URL split around the first case-sensitive occurrence of the host; absent when the host is empty
// or not in the URL, and then the whole URL is drawn secondary.
struct UrlSplit {
    std::string before, host, after;
    bool operator==(const UrlSplit&) const = default;
};
std::optional<UrlSplit> splitUrl(const std::string& url, const std::string& host);

// A header click: the column's order first, flipped when it was first already, the rest keep their turn.
std::vector<RowOrder> clicked(const std::vector<RowOrder>& order, RowOrder::Key);

struct EmptyMessage {
    std::string title;
    std::optional<std::string> hint;
    bool operator==(const EmptyMessage&) const = default;
};
EmptyMessage emptyMessage(bool storeEmpty, const CaptureState&);

struct MenuItem {
    enum class Act { copy, enableSSL, neverDecrypt, toggle, none };
    std::string text;
    Act act = Act::none;
    bool enabled = true;
    std::string value;                  // the text to copy or the host
    std::optional<SidebarPick> pin;     // for toggle
    bool operator==(const MenuItem&) const = default;
};
// The menu of one flow under the rules and pins of the moment; `app` is the flow's app name.
std::vector<MenuItem> menu(const Flow&, const std::string& app, const ProxyRules&, const std::set<SidebarPick>& pins);

} // namespace sweeply::RequestsTableTexts
