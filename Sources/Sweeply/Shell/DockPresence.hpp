#pragma once

namespace sweeply {

// Counts the dashboard windows shown. There is no Dock here, so the count is all it keeps; the
// app's presence follows from the tray item and the windows themselves.
struct DockPresence {
    static int open;
    static void shown() { ++open; }
    static void hidden() {
        if (open > 0) --open;
    }
};

} // namespace sweeply
