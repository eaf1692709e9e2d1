#pragma once
// The pure half of the Settings pane: its tabs, texts, and the list edits behind each control.
// Nothing here draws; the widgets call these and hand the result to the engine.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Base/RawEnum.hpp"
#include "Browser/KnownBrowsers.hpp"
#include "Model/Allowlist.hpp"
#include "Records/Modes.hpp"
#include "Session.hpp"

namespace sweeply {

enum class RulesTab { schedule, limits, alerts, browsers, windows, disk, network, allowlist, protected_ };

template <> struct EnumNames<RulesTab> {
    static constexpr std::array values{
        std::pair{RulesTab::schedule, std::string_view("Schedule")},
        std::pair{RulesTab::limits, std::string_view("Idle limits")},
        std::pair{RulesTab::alerts, std::string_view("Alerts")},
        std::pair{RulesTab::browsers, std::string_view("Browsers")},
        std::pair{RulesTab::windows, std::string_view("Windows")},
        std::pair{RulesTab::disk, std::string_view("Disk")},
        std::pair{RulesTab::network, std::string_view("Network")},
        std::pair{RulesTab::allowlist, std::string_view("Allowlist")},
        std::pair{RulesTab::protected_, std::string_view("Always protected")},
    };
};
inline std::optional<RulesTab> parseRulesTab(std::string_view raw) { return parseRaw<RulesTab>(raw); }

// One allowlist row; the same text under two kinds is two rows.
struct AllowEntry {
    KeepKind kind = KeepKind::app;
    std::string value;
    bool operator==(const AllowEntry&) const = default;
};

} // namespace sweeply

template <> struct std::hash<sweeply::AllowEntry> {
    std::size_t operator()(const sweeply::AllowEntry& e) const noexcept { return sweeply::hashFields(e.kind, e.value); }
};

namespace sweeply::Rules {

inline constexpr const char* settingsKey = "rulesTab";
// The switch for the autostart entry.
inline constexpr const char* startAtLogin = "Start Sweeply at login";
// What a stored tab value shows: anything that is not a tab's label opens on Schedule.
RulesTab storedTab(std::string_view stored);

// Run interval choices, in minutes, and their labels ("5 minutes").
std::vector<std::int64_t> intervals(std::int64_t current);
std::string intervalLabel(std::int64_t minutes);

// The browsers line: a readable name for each known id, the id itself otherwise.
std::string browserName(const std::string& bundleID);
// The list after a browser's switch: every copy of the id out, then appended at the end when on;
// unknown ids keep their places.
std::vector<std::string> withBrowser(std::vector<std::string> browsers, const std::string& bundleID, bool on);

// One installed browser on the Browsers tab: its switch, whether its extension is connected and the
// one step that connects it.
struct BrowserRow {
    std::string id;
    std::string label; // "Close idle tabs in Chromium"
    bool on = false;
    bool connected = false;
    std::string status; // "Connected", "Not connected"
    std::string step;   // the probe's step: how to connect, or what went wrong while connected; may be empty
    bool operator==(const BrowserRow&) const = default;
};
// The installed browsers in their order; without a probe every browser reads as not connected.
std::vector<BrowserRow> browserRows(const std::vector<std::string>& installed, const std::vector<std::string>& enabled,
                                    const BrowserLinkProbe& link);
inline constexpr const char* noBrowsers = "No supported browser is installed: Chromium, Google Chrome, Brave, "
                                          "Microsoft Edge, Vivaldi or Firefox.";

// The Windows tab: where the session's windows are read, and what is missing while some cannot be (the
// snapshot's reason).
struct WindowSourceText {
    std::string source;
    std::optional<std::string> missing;
    bool operator==(const WindowSourceText&) const = default;
};
WindowSourceText windowSource(SessionKind, const std::optional<std::string>& unseen);

// "until <date>" while learning, else "over"; the date in the user's short locale format.
std::string learningValue(bool learning, Date until);

// A path as an absolute file path with "." and ".." resolved lexically and no trailing slash;
// links are not followed. A relative path is taken from the current folder.
std::string standardized(std::string_view path);

// The outcome of adding a project folder: the text to store, or the reason it was refused.
struct RootAdd {
    std::optional<std::string> stored;
    std::optional<std::string> error;
};
// Checks a chosen folder against the home folder, ~/Library, the file system and the listed roots.
// Containment is judged on real paths, so a link inside home that leads elsewhere is refused; what
// is stored is "~" and the path as chosen below home.
RootAdd addRoot(const std::string& path, const std::string& home, const std::vector<std::string>& roots);

// The list without the row that showed `value` at `index`: that position while it still holds the
// value, else the first equal element; unchanged when the value is gone.
std::vector<std::string> without(std::vector<std::string> list, std::size_t index, const std::string& value);

// Allowlist rows.
std::string kindText(KeepKind);
std::vector<std::string>& listOf(Allowlist&, KeepKind);
const std::vector<std::string>& listOf(const Allowlist&, KeepKind);
// Apps, processes, sites, paths, each in stored order: the display and pick order.
std::vector<AllowEntry> entries(const Allowlist&);
// Every element of every list whose entry is picked, all copies.
Allowlist withoutPicks(Allowlist, const std::unordered_set<AllowEntry>&);
// The picks that still name a row.
std::unordered_set<AllowEntry> trimmed(const std::unordered_set<AllowEntry>& picks, const std::vector<AllowEntry>& rows);
bool anyPath(const std::unordered_set<AllowEntry>&);
// "Removed 1 entry from the allowlist", "Removed 3 entries from the allowlist".
std::string removedText(std::size_t count);

// A chosen file or folder as an allowlist path: the entry text, or why it is not added.
struct PathAdd {
    std::optional<std::string> entry;
    std::optional<std::string> error;
};
PathAdd checkPath(const std::string& path, const std::string& home, const std::vector<std::string>& stored);

// A setting change the engine could not save lasts only until quitting; the user is told so.
inline constexpr const char* notSaved = "Settings could not be saved; this change lasts until Sweeply quits.";
// A confirming text, or the same text with the warning when the change was not saved.
std::string savedText(const std::string& text, bool saved);

} // namespace sweeply::Rules
