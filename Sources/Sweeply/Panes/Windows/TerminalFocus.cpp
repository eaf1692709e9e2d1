#include "Panes/Windows/TerminalFocus.hpp"

#include <QThreadPool>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

#include "Base/Json.hpp"

#include "Browser/BrowserReader.hpp"
#include "Model/Shell.hpp"
#include "Panes/Windows/Focus.hpp"

namespace sweeply::TerminalFocus {

namespace fs = std::filesystem;

std::string help(const std::string& app, const std::optional<std::string>& host) {
    if (host && (*host == orcaID || *host == terminalID)) return "Bring the " + app + " tab where it runs to the front";
    return "Bring " + app + ", where it runs, to the front";
}

Target target(const Proc& proc, const RunningApp& host, const Snapshot& snapshot, const EnvFn& env,
              const TrustedFn& isTrusted) {
    if (!proc.tty) return Target::app();
    if (!host.bundleID) return Target::app();
    if (*host.bundleID == orcaID) {
        if (!host.bundlePath || !isTrusted(*host.bundlePath)) return Target::app();
        std::vector<const Proc*> candidates{&proc};
        for (const auto& p : snapshot.procs)
            if (p.tty == proc.tty && p.pid != proc.pid) candidates.push_back(&p);
        for (const auto* c : candidates) {
            // Only the user's own processes are ever asked for their environment.
            if (c->uid != snapshot.me) continue;
            const auto vars = env(c->pid);
            if (!vars) continue;
            const auto it = vars->find(std::string(paneVariable));
            if (it == vars->end()) continue;
            const auto colon = it->second.find(':');
            if (colon == std::string::npos) continue;
            auto tab = it->second.substr(0, colon), pane = it->second.substr(colon + 1);
            if (tab.empty() || pane.empty()) continue;
            return Target::orca(std::move(tab), std::move(pane), *host.bundlePath + "/Contents/Resources/bin/orca");
        }
        return Target::app();
    }
    if (*host.bundleID == terminalID) return Target::terminal("/dev/" + *proc.tty);
    return Target::app();
}

std::optional<Environment> parseProcargs(std::string_view b) {
    if (b.size() < 5) return std::nullopt;
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i) count = (count << 8) | std::uint8_t(b[std::size_t(i)]);
    std::size_t pos = 4;
    while (pos < b.size() && b[pos] != '\0') ++pos;
    while (pos < b.size() && b[pos] == '\0') ++pos;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos >= b.size()) return std::nullopt;
        const auto end = b.find('\0', pos);
        pos = end == std::string_view::npos ? b.size() : end + 1;
    }
    Environment out;
    while (pos < b.size() && b[pos] != '\0') {
        const auto end = std::min(b.find('\0', pos), b.size());
        const auto text = QString::fromUtf8(b.data() + pos, qsizetype(end - pos)).toStdString();
        pos = end + 1;
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        out[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return out;
}

std::string procargs(std::string_view cmdline, std::string_view envText) {
    std::uint32_t count = 0;
    for (std::size_t pos = 0; pos < cmdline.size(); ++count) {
        const auto end = cmdline.find('\0', pos);
        pos = end == std::string_view::npos ? cmdline.size() : end + 1;
    }
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char((count >> (8 * i)) & 0xFF);
    // The first argument stands in for the executable path.
    out += cmdline.substr(0, cmdline.find('\0'));
    out += '\0';
    out += cmdline;
    if (!cmdline.empty() && cmdline.back() != '\0') out += '\0';
    out += envText;
    return out;
}

namespace {

// One file of an opened /proc/<pid> folder, at most `limit` bytes.
std::optional<std::string> readAt(int dir, const char* name, std::size_t limit) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
        if (out.size() >= limit) break;
    }
    ::close(fd);
    if (out.size() > limit) out.resize(limit);
    return out;
}

} // namespace

std::optional<Environment> environment(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto path = "/proc/" + std::to_string(pid);
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> cmdline, envText;
    if (::fstat(dir, &st) == 0 && st.st_uid == ::geteuid()) {
        constexpr std::size_t limit = 4u << 20;
        cmdline = readAt(dir, "cmdline", limit);
        envText = readAt(dir, "environ", limit);
    }
    ::close(dir);
    if (!cmdline || !envText) return std::nullopt;
    auto all = parseProcargs(procargs(*cmdline, *envText));
    if (!all) return std::nullopt;
    Environment kept;
    if (const auto it = all->find(std::string(paneVariable)); it != all->end()) kept.insert(*it);
    return kept;
}

bool trusted(const std::string&) { return false; }

std::optional<std::string> orcaHandle(std::string_view list, const std::string& tab, const std::string& pane) {
    const auto doc = parseJson(list).value_or(nlohmann::json());
    if (!doc.is_object()) return std::nullopt;
    const auto result = doc.find("result");
    if (result == doc.end() || !result->is_object()) return std::nullopt;
    const auto terminals = result->find("terminals");
    if (terminals == result->end() || !terminals->is_array()) return std::nullopt;
    // Every entry must be whole before any is used.
    for (const auto& t : *terminals) {
        if (!t.is_object()) return std::nullopt;
        for (const char* key : {"handle", "tabId", "leafId"}) {
            const auto v = t.find(key);
            if (v == t.end() || !v->is_string()) return std::nullopt;
        }
    }
    for (const auto& t : *terminals)
        if (t["tabId"].get<std::string>() == tab && t["leafId"].get<std::string>() == pane)
            return t["handle"].get<std::string>();
    return std::nullopt;
}

namespace {
bool digitsAfter(const std::string& s, std::string_view prefix) {
    if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(s.begin() + std::ptrdiff_t(prefix.size()), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

std::optional<std::string> terminalScript(const std::string& tty) {
    // The path goes into the script unquoted, so only whole device names of digits pass.
    if (!digitsAfter(tty, "/dev/ttys") && !digitsAfter(tty, "/dev/pts/")) return std::nullopt;
    return "tell application \"Terminal\"\n"
           "    repeat with w in windows\n"
           "        repeat with t in tabs of w\n"
           "            if tty of t is \"" + tty + "\" then\n"
           "                set selected of t to true\n"
           "                set index of w to 1\n"
           "                return true\n"
           "            end if\n"
           "        end repeat\n"
           "    end repeat\n"
           "end tell\n"
           "return false";
}

std::optional<std::int32_t> emulatorOf(std::string_view tty, const std::string& procRoot) {
    if (!tty.starts_with("pts/")) return std::nullopt;
    const std::string index(tty.substr(4));
    if (index.empty() || !std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::error_code ec;
    for (fs::directory_iterator p(procRoot, ec), end; !ec && p != end; p.increment(ec)) {
        const std::string pid = p->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Only the user's own processes let their descriptors be read; others are passed over.
        std::error_code fdError;
        for (fs::directory_iterator fd(p->path() / "fd", fdError), none; !fdError && fd != none; fd.increment(fdError)) {
            std::error_code linkError;
            const auto target = fs::read_symlink(fd->path(), linkError).string();
            if (linkError || (target != "/dev/ptmx" && target != "/dev/pts/ptmx")) continue;
            std::ifstream info(p->path() / "fdinfo" / fd->path().filename());
            for (std::string line; std::getline(info, line);) {
                if (!line.starts_with("tty-index:")) continue;
                std::string value = line.substr(10);
                value.erase(0, value.find_first_not_of(" \t"));
                if (value == index) return std::stoi(pid);
                break;
            }
        }
    }
    return std::nullopt;
}

bool show(const Proc& proc, const RunningApp& host, const Snapshot& snapshot, Focus& focus) {
    // The emulator's own window holds the terminal; the host app found by ancestry may be another
    // (a multiplexer's server has no window, a shared terminal server shows many).
    bool shown = false;
    if (proc.tty)
        if (const auto emulator = emulatorOf(*proc.tty)) shown = focus.app(*emulator);
    if (!shown) shown = focus.app(host.pid);
    QThreadPool::globalInstance()->start([proc, host, snapshot] {
        const auto t = target(proc, host, snapshot, environment, trusted);
        if (t.kind == Target::Kind::terminal) {
            if (const auto script = terminalScript(t.tty)) BrowserReader::run(*script, 5);
        } else if (t.kind == Target::Kind::orca) {
            // Every value reaches the tool as an argument of its own.
            const auto list = Shell::run({t.cli, "terminal", "list", "--json"}, std::nullopt, 3);
            if (!list || list->timedOut || list->status != 0) return;
            const auto handle = orcaHandle(list->out, t.tab, t.pane);
            if (!handle) return;
            Shell::run({t.cli, "terminal", "switch", "--terminal", *handle}, std::nullopt, 3);
        }
    });
    return shown;
}

} // namespace sweeply::TerminalFocus
