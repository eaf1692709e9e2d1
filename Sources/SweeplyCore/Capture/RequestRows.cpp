#include "Capture/RequestRows.hpp"

#include <QString>

namespace sweeply {

std::optional<std::string> SidebarPick::pinText() const {
    switch (kind) {
    case Kind::app:
        return "app:" + name;
    case Kind::host:
        return "host:" + name;
    default:
        return std::nullopt;
    }
}

std::optional<SidebarPick> SidebarPick::fromPinText(std::string_view text) {
    if (text.starts_with("app:")) return app(std::string(text.substr(4)));
    if (text.starts_with("host:")) return host(std::string(text.substr(5)));
    return std::nullopt;
}

namespace AppNames {

std::string client(const Flow& flow) {
    // Everything before the last ":" is the address; an IPv6 address keeps its empty groups.
    const auto colon = flow.client.rfind(':');
    const std::string host = colon == std::string::npos ? std::string() : flow.client.substr(0, colon);
    if (host.empty() || host == "127.0.0.1" || host == "::1") return "Unknown";
    return "Device " + host;
}

} // namespace AppNames

std::string RequestRow::haystack(const Flow& flow, std::string_view app) {
    std::string text = flow.url;
    text += '\n';
    text += flow.method;
    text += '\n';
    if (flow.response) text += std::to_string(flow.response->status);
    text += '\n';
    text += app;
    const auto headers = [&text](const std::vector<ProxyHeader>& list) {
        for (const auto& h : list) {
            text += '\n';
            text += h.name;
            text += ": ";
            text += h.value;
        }
    };
    if (flow.request) headers(flow.request->headers);
    if (flow.response) headers(flow.response->headers);
    // Unicode-aware, as the filter's query is lowered the same way.
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

} // namespace sweeply
