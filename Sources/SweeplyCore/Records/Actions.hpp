#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Base/OptionalBox.hpp"
#include "Base/RawEnum.hpp"
#include "Records/Browser.hpp"
#include "Records/Disk.hpp"

namespace sweeply {

enum class Rule {
    window,
    session,
    devServer,
    appNoWindows,
    appUnused,
    background,
    cpuHog,
    tab,
    browserWindow,
    disk
};
template <> struct EnumNames<Rule> {
    static constexpr std::array values{
        std::pair{Rule::window, std::string_view("window")},
        std::pair{Rule::session, std::string_view("session")},
        std::pair{Rule::devServer, std::string_view("devServer")},
        std::pair{Rule::appNoWindows, std::string_view("appNoWindows")},
        std::pair{Rule::appUnused, std::string_view("appUnused")},
        std::pair{Rule::background, std::string_view("background")},
        std::pair{Rule::cpuHog, std::string_view("cpuHog")},
        std::pair{Rule::tab, std::string_view("tab")},
        std::pair{Rule::browserWindow, std::string_view("browserWindow")},
        std::pair{Rule::disk, std::string_view("disk")},
    };
};
inline std::optional<Rule> parseRule(std::string_view raw) {
    return parseRaw<Rule>(raw);
}

enum class ActionKind { closeWindow, quitApp, stopProcess, closeTab, closeBrowserWindow, cleanDisk };
template <> struct EnumNames<ActionKind> {
    static constexpr std::array values{
        std::pair{ActionKind::closeWindow, std::string_view("closeWindow")},
        std::pair{ActionKind::quitApp, std::string_view("quitApp")},
        std::pair{ActionKind::stopProcess, std::string_view("stopProcess")},
        std::pair{ActionKind::closeTab, std::string_view("closeTab")},
        std::pair{ActionKind::closeBrowserWindow, std::string_view("closeBrowserWindow")},
        std::pair{ActionKind::cleanDisk, std::string_view("cleanDisk")},
    };
};
inline std::optional<ActionKind> parseActionKind(std::string_view raw) {
    return parseRaw<ActionKind>(raw);
}

struct Action {
    Rule rule = Rule::window;
    ActionKind kind = ActionKind::closeWindow;
    std::int32_t pid = 0;
    std::optional<std::uint32_t> windowID; // window-server number, never a browser's window id
    std::string target;
    std::string reason;
    std::uint64_t memory = 0;
    std::optional<std::string> path;
    std::optional<Date> started;
    // Fields most actions lack are boxed: an action is one per run record, and the run log holds many.
    OptionalBox<std::string> tty;
    std::optional<double> minIdle;
    std::optional<BrowserTab> tab;
    OptionalBox<std::vector<BrowserTab>> windowTabs;
    std::optional<bool> closeShown;
    std::optional<bool> quitNow;
    OptionalBox<DiskJob> disk;
    // Windows that close with a stopped terminal session: its emulator's, when nothing else runs in it.
    OptionalBox<std::vector<std::uint32_t>> closesWindows;

    // rule:pid:window, then the tab's key when a tab is carried, then the disk rule (or "picked").
    std::string id() const;

    bool operator==(const Action&) const = default;
    std::size_t hash() const;
};

void to_json(Json&, const Action&);
void from_json(const Json&, Action&);

} // namespace sweeply
