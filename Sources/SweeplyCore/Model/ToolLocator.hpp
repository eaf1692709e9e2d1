#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Shell.hpp"

namespace sweeply {

// Finds developer tools (package managers, container and toolchain tools) where developers install them.
// Holds no state and caches nothing.
namespace ToolLocator {

// The active developer directory as its query tool reports it; absent when the tool is missing, fails,
// is silent, takes over 5 s, or names nothing that exists.
std::optional<std::string> developerDir();

// The value of PATH in this process's environment; absent when PATH is not set.
std::optional<std::string> pathVariable();

// PATH's directories in order, then the per-user tool folders (~/.local/bin, ~/.cargo/bin, ~/.bun/bin),
// /usr/local/bin, Homebrew's Linux prefixes, /snap/bin and ~/.docker/bin, then the newest nvm node's bin
// folder; each once.
std::vector<std::string> dirs(const std::string& home, const std::optional<std::string>& path);

// The first executable `name` in dirs(); xcrun is taken from /usr/bin only when a developer directory
// inside an application bundle is set, since there it may be a stub that asks to install the developer
// tools. `name` must be a plain file name.
std::optional<std::string>
find(std::string_view name, const std::string& home, const std::optional<std::string>& path = pathVariable(),
     const std::function<std::optional<std::string>()>& developerDir = ToolLocator::developerDir);

// The user's base-directory variables (XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME,
// XDG_RUNTIME_DIR) and DOCKER_HOST, as this process has them; only absolute folders of the base-directory
// variables are taken, the way the tools themselves read them.
Environment userVariables();

// PATH (the tool's own folder first), HOME, LANG and the user's variables: a tool reads and cleans the
// folders the scan measured, and nothing else of the app's own environment reaches it.
Environment environment(const std::string& tool, const std::string& home,
                        const Environment& user = userVariables());

} // namespace ToolLocator
} // namespace sweeply
