#pragma once
// The windows and workspaces of an i3-compatible compositor's layout tree (the IPC's get_tree answer).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Records/Process.hpp"

namespace sweeply::SwayTree {

struct Window {
    std::int64_t id = 0;              // the container id the IPC's commands take
    std::optional<std::int32_t> pid;  // absent when the compositor does not know it
    std::string title;
    std::string appID;                // a Wayland client's app id, else the X class
    bool xwayland = false;
    bool focused = false;
    std::optional<std::size_t> workspace; // index into `Layout::workspaces`; absent in the scratchpad
    ScreenFrame frame;                    // y grows down
    bool operator==(const Window&) const = default;
};

struct Output {
    std::string name;
    ScreenFrame frame;
    bool operator==(const Output&) const = default;
};

struct Layout {
    std::vector<Window> windows;          // in tree order
    std::vector<std::string> workspaces;  // names, in tree order across outputs
    std::optional<std::size_t> current;   // the workspace holding the focus
    std::vector<Output> outputs;
};

// Absent when the text is no layout tree.
std::optional<Layout> parse(std::string_view json);

} // namespace sweeply::SwayTree
