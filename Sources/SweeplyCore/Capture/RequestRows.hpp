#pragma once
// The parts of the Requests tab's rows that the flow store needs too: the sidebar pick (the type of a
// pin), the name of a flow without a process, and a flow's search text.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "Capture/FlowLog.hpp"

namespace sweeply {

// What the Requests sidebar has selected; pins are `app` and `host` picks only.
struct SidebarPick {
    enum class Kind { app, host, all, pinned };
    Kind kind = Kind::all;
    std::string name; // empty for `all` and `pinned`

    static SidebarPick app(std::string name) { return {Kind::app, std::move(name)}; }
    static SidebarPick host(std::string name) { return {Kind::host, std::move(name)}; }
    static SidebarPick all() { return {Kind::all, {}}; }
    static SidebarPick pinned() { return {Kind::pinned, {}}; }

    // "app:<name>" or "host:<name>", the stored form of a pin; absent for `all` and `pinned`.
    std::optional<std::string> pinText() const;
    // The pin a stored text names; absent for any other text.
    static std::optional<SidebarPick> fromPinText(std::string_view);

    auto operator<=>(const SidebarPick&) const = default;
};

namespace AppNames {
// The label of a flow whose process is not known, from its client address "host:port": "Unknown" for
// this machine or no address, else "Device " and the address.
std::string client(const Flow&);
} // namespace AppNames

struct RequestRow {
    // The lower-cased text the table's filter searches: URL, method, status, app, then every request and
    // response header as "name: value", one per line. Bodies are left out.
    static std::string haystack(const Flow&, std::string_view app);
};

} // namespace sweeply
