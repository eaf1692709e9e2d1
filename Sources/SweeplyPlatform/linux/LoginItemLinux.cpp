#include "LoginItem.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

#include "Base/FileReplace.hpp"
#include "DesktopEntries.hpp"
#include "linux/OutsideFile.hpp"

namespace sweeply {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> fromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string failure(const char* what, const fs::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// Missing folders up to and including `dir`, private to the user like the configuration folder itself.
int makeFolders(const fs::path& dir) {
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) return 0;
    if (const auto up = dir.parent_path(); !up.empty() && up != dir)
        if (const int err = makeFolders(up)) return err;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return fs::is_directory(dir, ec) ? 0 : ENOTDIR;
}

} // namespace

AutostartEntry::AutostartEntry(fs::path file, std::string executable)
    : file_(std::move(file)), executable_(std::move(executable)) {}

fs::path AutostartEntry::defaultFile(const Environment& given) {
    const Environment env = given ? given : Environment(fromEnvironment);
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    if (const auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/')
        return fs::path(*config) / "autostart" / "Sweeply.desktop";
    std::string home = env("HOME").value_or("");
    if (home.empty()) {
        passwd pw{};
        passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
    }
    return fs::path(home) / ".config" / "autostart" / "Sweeply.desktop";
}

std::string AutostartEntry::execArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        // Inside double quotes these four take a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The string escapes apply before the quoting is read, so each backslash is doubled again.
    std::string out;
    for (const char c : quoted) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '%': out += "%%"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// TryExec= holds the path itself, with only the string escapes: a session skips the entry, rather than
// failing to start it at every login, once the program is gone.
std::string tryExecValue(const std::string& path) {
    std::string out;
    for (const char c : path) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string AutostartEntry::text(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Sweeply\n"
           "Exec=" +
           execArgument(executable) + "\n" + "TryExec=" + tryExecValue(executable) +
           "\n"
           "Terminal=false\n";
}

LoginItem::Status AutostartEntry::status() const {
    // Anything but a plain entry of a sane size (a pipe, a device, a huge file) starts nothing.
    const auto text = outside::read(file_, outside::entryLimit);
    if (!text) return Status::notRegistered;
    // A hidden entry is one the session skips: the desktop's way of switching it off.
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
        if (line == "Hidden=true") return Status::notRegistered;
    return Status::enabled;
}

std::optional<std::string> AutostartEntry::enable() {
    const fs::path dir = file_.parent_path();
    if (const int err = makeFolders(dir)) return failure("Could not create", dir, err);
    // Replaced whole, so the session never reads half an entry.
    if (const int err = replaceFile(file_, text(executable_), 0644)) return failure("Could not write", file_, err);
    return std::nullopt;
}

bool AutostartEntry::renew() {
    if (executable_.empty() || status() != Status::enabled) return false;
    const auto text = outside::read(file_, outside::entryLimit);
    if (!text) return false;
    // Our own entry as earlier builds wrote it, without TryExec=: brought up to date.
    if (*text == "[Desktop Entry]\nType=Application\nName=Sweeply\nExec=" + execArgument(executable_) +
                     "\nTerminal=false\n")
        return !enable();
    const auto entry = parseDesktopEntry(*text, "Sweeply");
    if (!entry || !entry->exec || entry->exec->empty() || entry->exec->front() != '/' || *entry->exec == executable_)
        return false;
    std::error_code ec;
    if (fs::exists(*entry->exec, ec) || ec.value() == EACCES) return false;
    return !enable();
}

std::optional<std::string> AutostartEntry::disable() {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return failure("Could not remove", file_, errno);
    return std::nullopt;
}

} // namespace sweeply
