#pragma once
// The Network pane's pure half: tab choice, rate points, fact rows, the Apps tab's fold and texts,
// the Ports tab's derived values. No widgets here; the tabs draw what these return.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Network/AppTraffic.hpp"
#include "Network/PortRows.hpp"
#include "NetworkInfo.hpp"

namespace sweeply {

class Engine;
struct Pick;

enum class NetworkTab { overview, apps, ports, requests };
inline constexpr NetworkTab allNetworkTabs[] = {NetworkTab::overview, NetworkTab::apps, NetworkTab::ports,
                                                NetworkTab::requests};
std::string_view toRaw(NetworkTab);
// A stored value that names no tab reads as the overview.
NetworkTab networkTabFrom(std::string_view raw);

// Overview tab ---------------------------------------------------------------------------------

// A new bsd name or router is another link: the public address and Wi-Fi name are asked again.
bool linkChanged(const std::optional<NetLink>& old, const std::optional<NetLink>& now);

struct RatePoint {
    int id = 0;
    NetRate rate;
    bool operator==(const RatePoint&) const = default;
};

// Turns counter readings into the last 30 chart points. A missing reading adds a zero point, so
// the line keeps moving while offline; the first reading of an interface adds nothing.
class RateChart {
  public:
    static constexpr std::size_t capacity = 30;
    void add(const std::optional<CounterRead>& reading);
    const std::vector<RatePoint>& points() const { return points_; }
    NetRate now() const { return points_.empty() ? NetRate::zero : points_.back().rate; }

  private:
    void append(NetRate);
    std::vector<RatePoint> points_;
    std::optional<CounterRead> prev_;
    int counter_ = 0;
};

struct FactRow {
    std::string label;
    std::string value;
    bool mono = false;
    bool operator==(const FactRow&) const = default;
};
// The Connection card's rows in order, the Wi-Fi and Public IP rows with the values given.
std::vector<FactRow> connectionRows(const NetLink&, const std::string& wifiValue, const std::string& publicValue);
// A Wi-Fi rate in whole megabits, truncated; absent unless above 0.
std::optional<int> wholeMbps(std::optional<double> rateMbps);
// The Wi-Fi name row: the network's name, or "Not on Wi-Fi" when the interface is not associated
// with a network whose name can be read.
std::string wifiNameText(const std::optional<std::string>& name);
std::optional<std::pair<std::string, std::string>> parseTrace(std::string_view body);
std::string publicIPText(const std::string& ip, const std::string& country);

// Apps tab -------------------------------------------------------------------------------------

std::string membersLine(const std::vector<std::string>& members);
std::string remoteText(const TrafficConn&, const std::map<std::string, std::string>& names);
std::string noConnectionsText(NetDirection);
std::string totalsCaption(const AppTraffic&);
std::string connTotalText(const TrafficConn&); // the "↓ TOTAL" column

// The Apps tab's state between samples.
struct AppsState {
    std::vector<AppTraffic> apps;
    std::optional<std::string> picked;
    NetDirection direction = NetDirection::outbound;
    bool failed = false;
    std::optional<std::pair<std::vector<NetProc>, Date>> prev;

    // One sample (absent = failed) taken at `now`; returns the remote hosts to name.
    std::set<std::string> apply(const std::optional<std::vector<NetProc>>& procs, Date now,
                                const std::optional<Snapshot>& snapshot,
                                const std::function<bool(std::int32_t)>& isMine);
    const AppTraffic* pickedEntry() const;
    std::vector<TrafficConn> shownConns() const;
    // "Can't read …" above the last good list; without entries, "Reading …" before the first good
    // sample and "No app …" after it.
    std::optional<std::string> statusLine() const;
};

// Ports tab ------------------------------------------------------------------------------------

struct PortsView {
    std::vector<PortRow> rows;
    std::vector<PortRow> shown;
    std::set<std::int32_t> idlePids;
    std::vector<std::string> stoppable;
    std::map<std::string, PortRow> byID;

    PortsView(std::vector<PortRow> all, PortFilter filter, std::string_view query);
    int count(PortFilter) const;
    std::string emptyText() const; // when nothing is shown
};

struct StatTileText {
    std::string label, value, sub;
    bool operator==(const StatTileText&) const = default;
};
// The four tiles; `stopAt` formats the next run's time.
std::vector<StatTileText> portTiles(const PortsView&, double devServerIdle, const std::string& stopAt);
std::string idleButtonText(const PortsView&);
std::string headerLine(double devServerIdle);
std::string confirmTitle(std::size_t pids);
std::string idleCell(const PortRow&);
std::string processSubline(const PortRow&);
std::set<std::string> cutDown(const std::set<std::string>& picked, const std::vector<std::string>& stoppable);
std::vector<std::int32_t> pidsOf(const std::set<std::string>& picked, const std::map<std::string, PortRow>& byID);
// "a server" for what the snapshot does not name.
std::string serverName(const Pick&, const std::optional<Snapshot>&);

inline constexpr std::string_view portsFooter =
    "Sweeply stops servers you started from a terminal or a dev tool. Apps, system services and other "
    "users' servers are listed so you know what holds a port, but they are never stopped from here.";

} // namespace sweeply
