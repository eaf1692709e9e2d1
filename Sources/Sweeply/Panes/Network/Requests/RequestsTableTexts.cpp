#include "Panes/Network/Requests/RequestsTableTexts.hpp"

#include <algorithm>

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
