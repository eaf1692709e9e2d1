#pragma once
// The pure half of the requests table: its columns, cell colours and texts, the empty message and the
// items of a row's context menu.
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

// The text of a cell.
std::string cellText(const RequestRow&, RowOrder::Key);
// Failed first, then error statuses, then tunnels.
Swatch codeColour(const RequestRow&);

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
