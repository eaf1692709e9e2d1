#include "Kit/TerminalLauncher.hpp"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <cstdlib>

namespace sweeply::TerminalLauncher {

namespace {

struct Known {
    const char* desktop;
    const char* program;
    const char* runFlag;
};

// Each with the option that takes the rest of the line as an argument vector: the "-e" of
// gnome-terminal and xfce4-terminal instead parses one string as a command line.
constexpr Known desktopTerminals[] = {
    {"GNOME", "gnome-terminal", "--"},   {"Unity", "gnome-terminal", "--"},
    {"X-Cinnamon", "gnome-terminal", "--"}, {"Budgie", "gnome-terminal", "--"},
    {"KDE", "konsole", "-e"},            {"XFCE", "xfce4-terminal", "-x"},
    {"MATE", "mate-terminal", "-x"},
};

// Runs the command given as $1, then replaces itself with the user's login shell so that the window
// stays open with whatever the command set (exported variables, the working folder).
constexpr const char* script = "eval \"$1\"; exec \"${SHELL:-/bin/sh}\"";

} // namespace

std::optional<Terminal> choose(std::string_view desktops, const Find& find) {
    if (auto path = find("x-terminal-emulator")) return Terminal{*path, "-e"};
    std::size_t from = 0;
    while (from <= desktops.size()) {
        auto to = desktops.find(':', from);
        if (to == std::string_view::npos) to = desktops.size();
        const auto name = desktops.substr(from, to - from);
        for (const auto& k : desktopTerminals)
            if (name == k.desktop)
                if (auto path = find(k.program)) return Terminal{*path, k.runFlag};
        from = to + 1;
    }
    return std::nullopt;
}

std::vector<std::string> arguments(const Terminal& t, const std::string& command) {
    return {t.program, t.runFlag, "/bin/sh", "-c", script, "sh", command};
}

System system() {
    System s;
    if (const char* d = std::getenv("XDG_CURRENT_DESKTOP")) s.desktops = d;
    s.find = [](const std::string& name) -> std::optional<std::string> {
        const auto path = QStandardPaths::findExecutable(QString::fromStdString(name));
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    };
    s.spawn = [](const std::vector<std::string>& argv) {
        if (argv.empty()) return false;
        QStringList args;
        for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
        return QProcess::startDetached(QString::fromStdString(argv[0]), args, QDir::homePath());
    };
    return s;
}

bool open(const std::string& command, const System& s) {
    const auto terminal = choose(s.desktops, s.find);
    return terminal && s.spawn(arguments(*terminal, command));
}

} // namespace sweeply::TerminalLauncher
