#pragma once
// The Network pane: Overview, Apps, Ports and Requests tabs under one title.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Network/NetStat.hpp"
#include "NetworkInfo.hpp"
#include "Panes/Network/PortsExtras.hpp"
#include "Speed/NetworkManagerBus.hpp"

class QWidget;

namespace sweeply {

struct PaneContext;
struct RateChartApi;

struct NetworkPaneSetup {
    // The speed card under the overview tab's two cards; absent leaves its place empty.
    std::function<QWidget*()> speedCard;
    // The Requests tab's content; absent shows a note in its place.
    std::function<QWidget*()> requests;

    // Where the tabs read the machine; absent means the live readers (screens pass fixtures).
    std::function<std::pair<std::optional<NetLink>, std::optional<CounterRead>>()> readLink;
    // The Wi-Fi network of an interface; absent asks NetworkManager.
    std::function<std::optional<WifiLink>(const std::string& interface)> wifi;
    // The overview's traffic chart: its module's table, or null with why not. Absent loads the module.
    std::function<const RateChartApi*(std::string* error)> rateChart;
    std::function<std::optional<std::vector<NetProc>>()> sockets;
    std::function<PortsExtras(const std::vector<Proc>&)> extras;

    // Asks before servers are stopped; true to go ahead. Absent: a dialog.
    std::function<bool(const std::string& title, const std::string& message)> confirm;
    // Opens an address in the browser. Absent: the desktop's handler.
    std::function<void(const std::string& url)> openUrl;

    // The rest after each read of a tab's loop; tests shorten them.
    int overviewRestMs = 2000;
    int appsRestMs = 2000;
    int portsRestMs = 5000;
};

QWidget* makeNetworkPane(const PaneContext&, const NetworkPaneSetup&);

} // namespace sweeply
