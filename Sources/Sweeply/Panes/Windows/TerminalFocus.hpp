#pragma once
// Bringing forward the terminal tab a process runs in: the terminal app's scripted tab selection, a
// multiplexer's pane switch, or just the host app.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Records/Snapshot.hpp"

namespace sweeply {

class Focus;

namespace TerminalFocus {

inline constexpr std::string_view terminalID = "com.apple.Terminal";
inline constexpr std::string_view orcaID = "com.stablyai.orca";
inline constexpr std::string_view paneVariable = "ORCA_AGENT_PANE";

struct Target {
    enum class Kind { app, terminal, orca };
    Kind kind = Kind::app;
    std::string tty;  // terminal: the device path
    std::string tab;  // orca
    std::string pane; // orca
    std::string cli;  // orca: the tool's full path

    static Target app() { return {}; }
    static Target terminal(std::string tty) { return {Kind::terminal, std::move(tty), {}, {}, {}}; }
    static Target orca(std::string tab, std::string pane, std::string cli) {
        return {Kind::orca, {}, std::move(tab), std::move(pane), std::move(cli)};
    }
    bool operator==(const Target&) const = default;
};

using Environment = std::map<std::string, std::string>;
using EnvFn = std::function<std::optional<Environment>(std::int32_t pid)>;
using TrustedFn = std::function<bool(const std::string& bundlePath)>;

std::string help(const std::string& app, const std::optional<std::string>& host);
Target target(const Proc&, const RunningApp& host, const Snapshot&, const EnvFn& env, const TrustedFn& trusted);

// The environment strings of a process-arguments buffer: a 32-bit little-endian argument count, the
// executable path, NUL padding, the arguments, then name=value strings up to an empty one or the end.
std::optional<Environment> parseProcargs(std::string_view buffer);
// That buffer built from a process's /proc cmdline and environ files.
std::string procargs(std::string_view cmdline, std::string_view envText);
// The pane variable of one of the user's own processes, and nothing else of its environment; absent when
// the process is gone, belongs to another user or cannot be read.
std::optional<Environment> environment(std::int32_t pid);
// Whether the multiplexer's bundle carries its maker's signature. No code signatures can be checked
// here, so it never is and its tool never runs.
bool trusted(const std::string& bundlePath);

std::optional<std::string> orcaHandle(std::string_view list, const std::string& tab, const std::string& pane);
// Absent unless the path is a whole terminal device name: /dev/ttysN or /dev/pts/N.
std::optional<std::string> terminalScript(const std::string& tty);

// The terminal emulator of a pseudo-terminal ("pts/3"): the process holding its master side, whose
// window shows it. Absent for other terminals, or when no readable process holds it. `procRoot` is
// /proc but for tests.
std::optional<std::int32_t> emulatorOf(std::string_view tty, const std::string& procRoot = "/proc");

// Brings forward the window of the emulator that holds the process's terminal, else the host app, at
// once; then reaches the tab in the background. True when a window came forward.
bool show(const Proc&, const RunningApp& host, const Snapshot&, Focus&);

} // namespace TerminalFocus
} // namespace sweeply
