#pragma once
// One system window as a list row: the names the lists, the bulk bar and the Spaces tab share, the
// row's texts (pure), and the row widget.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Kit/Selection.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Model/SpaceRows.hpp"
#include "Model/Usage.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

class Engine;
class Focus;
class Toaster;

namespace WindowListSection {
// The app name, then ", " and the title when there is one.
std::string name(const WindowInfo&);
// "now", "<duration> ago", notFocused for a window in `unfocused` (whose clock runs from when it was first
// seen, not from a focus), or "—".
inline constexpr const char* notFocused = "not focused since Sweeply started";
std::string lastFocused(const WindowInfo&, const Snapshot*, const std::map<std::uint32_t, Date>& focused,
                        const std::set<std::uint32_t>& unfocused = {});
// The windows not owned by a running watched browser, in their order.
std::vector<WindowInfo> listed(const std::vector<WindowInfo>&, const std::vector<RunningApp>&,
                               const std::vector<std::string>& browsers);
// The watched browsers whose tabs are read: a browser whose tabs cannot be read (its extension off) has
// its windows listed as windows.
std::vector<std::string> tabBrowsers(const std::vector<std::string>& browsers, const Snapshot*);
// Which watched browsers' windows are listed under Browser tabs instead.
std::optional<std::string> browserNote(const std::vector<WindowInfo>&, const std::vector<RunningApp>&,
                                       const std::vector<std::string>& browsers);
std::string browserName(const std::string& bundleID);
// Least recently focused first; never focused last; ties keep the given order.
std::vector<WindowInfo> sorted(std::vector<WindowInfo>, const std::map<std::uint32_t, Date>& focused);
// The toast of a Show that failed: a window still open was refused by the desktop, not closed.
std::string showFailedText(const std::string& name, bool stillOpen);
// Why the list may lack windows and what Sweeply holds back meanwhile; absent when every window is seen.
std::optional<std::string> unseenNote(const Snapshot&);
// The line of an empty list: it blames the display only when the window source did not answer.
std::string emptyText(const Snapshot*);
} // namespace WindowListSection

// Everything one row shows, computed from its values.
struct WindowRowTexts {
    bool pickable = true;
    std::string name;
    bool appOnly = false; // the title line shows the app name alone
    std::string app, title;
    std::string detail, detailHelp;
    std::string cpu, cpuHelp, cpuSpoken;
    std::string memory, memoryHelp, memorySpoken;
    std::string today, todaySpoken;
    std::string chip, chipHelp;
    Tone tone = Tone::neutral;
    std::string showSpoken, showHelp;
    bool operator==(const WindowRowTexts&) const = default;
};

struct WindowRowInput {
    const WindowInfo& window;
    const Snapshot& snapshot;
    const std::map<std::uint32_t, Date>& focused; // the engine's windowFocused
    const std::set<std::uint32_t>& unfocused;     // and windowsUnfocused
    double todaySeconds = 0;
    const std::set<std::string>& queuedIDs;
    std::optional<WindowSpaceLabel> space;
    std::optional<AppUsage> usage;
    std::optional<std::string> refusal;
    const Action* planned = nullptr;
    bool canSwitch = false; // the manager's activation, which also switches desktops
};

namespace WindowRow {
inline constexpr double spacing = 12;
std::vector<TableHeader::Column> columns();
std::string detail(const std::optional<std::string>& space, const std::string& lastFocused);
WindowRowTexts texts(const WindowRowInput&);
} // namespace WindowRow

// What a row needs from its list beyond its texts.
struct WindowRowHooks {
    Picks<std::uint32_t>* picks = nullptr;
    const std::vector<std::uint32_t>* order = nullptr;
    std::function<void()> picked;   // after a pick box click
    std::function<bool()> show;     // brings the window forward
    std::function<void()> showFailed;
    std::optional<std::string> iconPath;
};

QWidget* makeWindowRow(const WindowInfo&, const WindowRowTexts&, WindowRowHooks);

} // namespace sweeply
