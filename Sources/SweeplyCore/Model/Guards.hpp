#pragma once
// May this process be acted on? A fixed reason text when not; callers compare the texts.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Model/Allowlist.hpp"
#include "Records/Process.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply::Guards {

// Never stopped or quit: the desktop's own processes, this app and its helper, engine and host.
const std::set<std::string>& protectedNames();
// A protected name, or one of the families the desktop starts under many names (portals, gvfs, at-spi).
bool isProtected(std::string_view name);

// A process of the operating system rather than of the user: one the system's service manager runs
// (system.slice, init.scope), or one of the user's service manager that carries the session itself
// (its session.slice and its own init.scope). Apps and user services (app.slice), login sessions and
// processes whose control group is unknown are the user's, wherever their executable lives.
bool systemService(const Proc&);

// `window` is true when only a window or tab of the process closes and the process keeps running.
// Reasons: "other user", "unknown path", "system", the desktop session's reasons ("serves the display",
// "desktop service", "session launcher", "starts with the desktop"), "protected", "in use", "allowlisted",
// "helper of <app name>" (a process the app started, directly or further down, from the app's folder).
std::optional<std::string> block(const Proc& proc, const Snapshot& in, const Allowlist& allowlist,
                                 bool window);

// Whether the user or the desktop keeps this process of the user's: protected by name, or allowlisted
// (itself, its app, or the app it helps). block() names only its first reason, and one that goes before
// these (the focus) would hide them.
bool kept(const Proc& proc, const Snapshot& in, const Allowlist& allowlist);

} // namespace sweeply::Guards
