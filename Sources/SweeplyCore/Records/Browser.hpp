#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Records/Process.hpp"

namespace sweeply {

struct BrowserProfile {
    std::string directory;
    std::string name;

    bool operator==(const BrowserProfile&) const = default;
    std::size_t hash() const;
};

struct BrowserTab {
    std::string browser;              // bundle id of the browser
    std::int64_t windowID = 0;        // the browser's own window id, not a window-server number
    std::optional<std::string> tabID; // absent, never empty, when the browser gives none
    std::int64_t index = 1;           // 1-based
    std::string url;
    std::string title;
    bool active = false;
    bool front = false;
    std::optional<BrowserProfile> profile;

    // The tab's identity across samples: browser, tab id (or window id) and URL joined by ":".
    std::string key() const;
    // Whether the address can be opened again once the tab is closed.
    bool restorable() const;

    bool operator==(const BrowserTab&) const = default;
    std::size_t hash() const;
};

struct BrowserWindow {
    std::string browser;
    std::int64_t windowID = 0;
    ScreenFrame frame; // y grows down
    std::string name;

    // A frame from the browser's bounds (left, top, right, bottom).
    static ScreenFrame frameFromBounds(double left, double top, double right, double bottom) {
        return {left, top, right - left, bottom - top};
    }

    bool operator==(const BrowserWindow&) const = default;
    std::size_t hash() const;
};

// "browser:windowID", the key under which idle clocks, window matching and profiles know a browser window.
std::string browserWindowKey(const std::string& browser, std::int64_t windowID);

void to_json(Json&, const BrowserProfile&);
void from_json(const Json&, BrowserProfile&);
void to_json(Json&, const BrowserTab&);
void from_json(const Json&, BrowserTab&);
void to_json(Json&, const BrowserWindow&);
void from_json(const Json&, BrowserWindow&);

} // namespace sweeply
