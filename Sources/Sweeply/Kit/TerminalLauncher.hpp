#pragma once
// Opens a terminal window that runs one shell command and then leaves the user's shell open there.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply::TerminalLauncher {

// A terminal program and the option after which the rest of its arguments are the program to run in it.
struct Terminal {
    std::string program; // a full path
    std::string runFlag;
    bool operator==(const Terminal&) const = default;
};

// The full path of a program found on PATH; absent when there is none.
using Find = std::function<std::optional<std::string>(const std::string& name)>;

// x-terminal-emulator, else the terminal that comes with the desktop named by XDG_CURRENT_DESKTOP
// (colon-separated names); absent when neither is installed.
std::optional<Terminal> choose(std::string_view desktops, const Find& find);

// The argument vector, program first. The command stays one argument of its own, handed to sh as a
// positional parameter: it is never pasted into a script text, so no quoting can go wrong.
std::vector<std::string> arguments(const Terminal&, const std::string& command);

// Starts the program detached from this one; false when it could not be started.
using Spawn = std::function<bool(const std::vector<std::string>& argv)>;

struct System {
    std::string desktops; // XDG_CURRENT_DESKTOP
    Find find;
    Spawn spawn;
};
System system();

// False when no terminal is installed or it could not be started. Returns once the terminal is
// started; the window lives on its own.
bool open(const std::string& command, const System& = system());

} // namespace sweeply::TerminalLauncher
