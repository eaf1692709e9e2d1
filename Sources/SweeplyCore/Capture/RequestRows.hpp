#pragma once
// The value layer under the Requests tab: naming flows by app, table rows under the sidebar pick, pins
// and filter, the sidebar's counts, and the memo that rebuilds rows and counts only when what they
// depend on changed. Main thread only; no engine, disk or network.
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Base/Dates.hpp"
#include "Capture/FlowLog.hpp"

namespace sweeply {

struct Snapshot;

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

// Pins in display order: by name (code points, so case-sensitive), kinds interleaved; stable.
std::vector<SidebarPick> pinOrder(const std::set<SidebarPick>&);

// The app naming of flows for one snapshot of the machine.
struct AppNames {
    struct App {
        std::string name;
        std::optional<std::string> icon; // bundle or executable path
        std::optional<Date> started;      // of the process at this pid, which may be younger than a flow
        bool operator==(const App&) const = default;
    };
    std::unordered_map<std::int32_t, App> byPID;
    // Names the flow store remembered by pid, for flows that carry no name of their own.
    std::map<std::int32_t, std::string> cached;

    AppNames() = default;
    // Every process of a group maps to the group's app (or main process) name and icon.
    AppNames(const Snapshot* snapshot, std::map<std::int32_t, std::string> pidNames);

    // The app of a flow: the snapshot's while the process at its pid started before the flow (a pid passes
    // on to new processes); else the name the flow came with, the remembered one, "pid <id>"; by client
    // without pid.
    std::string name(const Flow&) const;
    // The snapshot's entry when it names the flow, as `name` decides; null otherwise.
    const App* live(const Flow&) const;
    // The label of a flow whose process is not known, from its client address "host:port": "Unknown" for
    // this machine or no address, else "Device " and the address.
    static std::string client(const Flow&);
};

// One row of the requests table.
struct RequestRow {
    std::uint64_t id = 0;
    std::int64_t code = -1; // the status; 0 for a tunnel without response, -1 for other flows without one
    std::string codeText;
    std::string method;
    std::string url;
    std::string host;
    std::string app;
    double time = -1; // whole milliseconds from start to response; -1 without response
    std::int64_t size = 0;
    bool locked = false; // a tunnel: HTTPS passed through undecrypted
    bool failed = false;

    bool operator==(const RequestRow&) const = default;

    // The lower-cased text the table's filter searches: URL, method, status, app, then every request and
    // response header as "name: value", one per line. Bodies are left out.
    static std::string haystack(const Flow&, std::string_view app);

    // The flows (arrival order) that the pick and the filter keep, as rows in the same order. `search` holds
    // precomputed haystacks by flow id; a flow without one gets it built on the spot.
    static std::vector<RequestRow> rows(std::span<const Flow* const> flows, const AppNames&, std::string_view filter,
                                        const SidebarPick&, const std::set<SidebarPick>& pins,
                                        const std::unordered_map<std::uint64_t, std::string>& search);
    static std::vector<RequestRow> rows(const std::vector<Flow>& flows, const AppNames&, std::string_view filter,
                                        const SidebarPick&, const std::set<SidebarPick>& pins,
                                        const std::unordered_map<std::uint64_t, std::string>& search);

    // Column texts: "—" without a time, else whole milliseconds (cut, not rounded) and " ms"; "—" for a
    // size under one byte, else the file-style byte count.
    static std::string timeText(double ms);
    static std::string sizeText(std::int64_t bytes);
};

// One sort criterion of the requests table.
struct RowOrder {
    enum class Key { id, code, method, url, app, time, size };
    Key key = Key::id;
    bool descending = false;

    bool operator==(const RowOrder&) const = default;
};

// Sorts stably: the first order decides, later ones break its ties, full ties keep arrival order. Apps
// compare by the locale's collation.
void sortRows(std::vector<RequestRow>&, const std::vector<RowOrder>&);

// What the sidebar lists, counted over the flows.
struct SidebarCounts {
    struct Entry {
        std::string name;
        std::int64_t count = 0;
        std::optional<std::string> icon; // apps only
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> apps;  // by count, larger first, then by name
    std::vector<Entry> hosts; // non-empty hosts, same order
    std::int64_t pinned = 0;  // flows matching at least one pin

    bool operator==(const SidebarCounts&) const = default;

    static SidebarCounts make(std::span<const Flow* const> flows, const AppNames&, const std::set<SidebarPick>& pins);
    static SidebarCounts make(const std::vector<Flow>& flows, const AppNames&, const std::set<SidebarPick>& pins);
};

// Rows and counts kept between redraws of the Requests tab; each part is rebuilt only when its key changed.
class RequestsMemo {
  public:
    struct RowsKey {
        std::int64_t revision = 0;
        std::string filter;
        SidebarPick pick;
        std::set<SidebarPick> pins;
        std::vector<RowOrder> sort;
        std::optional<Date> snapshot; // when the snapshot the names come from was taken
        bool operator==(const RowsKey&) const = default;
    };
    struct CountsKey {
        std::int64_t revision = 0;
        std::set<SidebarPick> pins;
        std::optional<Date> snapshot;
        bool operator==(const CountsKey&) const = default;
    };

    // `Store` offers log(), pidNames() and searchText() as the flow store does. Equal keys read nothing.
    template <class Store>
    void update(const RowsKey& rowsKey, const CountsKey& countsKey, const Store& store, const Snapshot* snapshot) {
        if (rowsKey_ && countsKey_ && *rowsKey_ == rowsKey && *countsKey_ == countsKey) return;
        recompute(rowsKey, countsKey, store.log(), store.pidNames(), store.searchText(), snapshot);
    }

    const std::optional<RowsKey>& rowsKey() const { return rowsKey_; }
    const std::optional<CountsKey>& countsKey() const { return countsKey_; }
    const AppNames& names() const { return names_; }
    const std::vector<RequestRow>& rows() const { return *rows_; }
    // The same rows, shared: a new pointer exactly when the rows were rebuilt.
    std::shared_ptr<const std::vector<RequestRow>> sharedRows() const { return rows_; }
    const SidebarCounts& counts() const { return counts_; }

  private:
    void recompute(const RowsKey&, const CountsKey&, const FlowLog&, const std::map<std::int32_t, std::string>& pidNames,
                   const std::unordered_map<std::uint64_t, std::string>& searchText, const Snapshot*);

    std::optional<RowsKey> rowsKey_;
    std::optional<CountsKey> countsKey_;
    AppNames names_;
    std::shared_ptr<const std::vector<RequestRow>> rows_ = std::make_shared<const std::vector<RequestRow>>();
    SidebarCounts counts_;
};

} // namespace sweeply
