#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "Base/Json.hpp"
#include "Browser/KnownBrowsers.hpp"
#include "DesktopEntries.hpp"
#include "Model/OutsideRead.hpp"
#include "linux/OutsideFile.hpp"

namespace sweeply {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Splits an Exec= value into words, honouring double quotes and backslash escapes inside them.
std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size()) break;
        std::string w;
        if (s[i] == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                w += s[i];
            }
            ++i;
        } else {
            while (i < s.size() && s[i] != ' ') w += s[i++];
        }
        out.push_back(std::move(w));
    }
    return out;
}

// The words of an Exec= value from the program on: "env NAME=value program …" runs the program.
std::vector<std::string> execWords(std::string_view exec) {
    auto w = words(exec);
    std::size_t i = 0;
    if (i < w.size() && (w[i] == "env" || w[i] == "/usr/bin/env")) {
        ++i;
        while (i < w.size() && w[i].find('=') != std::string::npos) ++i;
    }
    w.erase(w.begin(), w.begin() + std::ptrdiff_t(i));
    return w;
}

// A field code stands for what the launcher fills in (files, URLs, the icon …), not for a word of its own.
bool fieldCode(std::string_view w) {
    return w.size() == 2 && w[0] == '%' &&
           std::string_view("fFuUdDnNickvm").find(w[1]) != std::string_view::npos;
}

std::vector<std::string> listValue(std::string_view v) {
    std::vector<std::string> out;
    while (!v.empty()) {
        const auto semi = v.find(';');
        if (const auto item = trim(v.substr(0, semi)); !item.empty()) out.emplace_back(item);
        if (semi == std::string_view::npos) break;
        v.remove_prefix(semi + 1);
    }
    return out;
}

std::optional<std::string> realPath(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

bool executableFile(const std::string& p) {
    struct ::stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string> splitColons(const char* s) {
    std::vector<std::string> out;
    if (!s) return out;
    std::string_view v(s);
    while (true) {
        auto c = v.find(':');
        auto part = v.substr(0, c);
        if (!part.empty() && part.front() == '/') out.emplace_back(part);
        if (c == std::string_view::npos) break;
        v.remove_prefix(c + 1);
    }
    return out;
}

bool nameChar(char c, bool first) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

// Replaces $NAME and ${NAME} with the values set earlier in the script; quotes are dropped.
std::string expand(std::string_view word, const std::map<std::string, std::string>& vars) {
    std::string out;
    for (std::size_t i = 0; i < word.size();) {
        const char c = word[i];
        if (c == '"' || c == '\'') {
            ++i;
        } else if (c == '$' && i + 1 < word.size()) {
            const bool braced = word[i + 1] == '{';
            std::size_t j = i + 1 + (braced ? 1 : 0);
            const auto start = j;
            while (j < word.size() && nameChar(word[j], j == start)) ++j;
            const std::string name(word.substr(start, j - start));
            if (braced && j < word.size() && word[j] == '}') ++j;
            if (const auto it = vars.find(name); it != vars.end()) out += it->second;
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Whether the file is a small regular file that starts as a script ("#!"), looked at without waiting on a
// pipe: programs can be hundreds of megabytes, and an Exec= path may name anything.
bool startsAsScript(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct ::stat st {};
    char head[2] = {};
    const bool script = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        std::size_t(st.st_size) <= outside::scriptLimit && ::read(fd, head, 2) == 2 &&
                        head[0] == '#' && head[1] == '!';
    ::close(fd);
    return script;
}

// The program a launcher shell script hands over to with `exec`, following the plain assignments before
// it ("LIBDIR=/usr/lib/$APPNAME … exec $LIBDIR/$APPNAME"); absent for anything else.
std::optional<std::string> scriptTarget(const std::string& path) {
    if (!startsAsScript(path)) return std::nullopt;
    // Not logged when refused: a program that is no script is no fault of the entry.
    const auto text = readOutsideFile(path, outside::scriptLimit);
    if (!text) return std::nullopt;
    std::map<std::string, std::string> vars;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto line = trim(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        const auto w = words(line);
        if (w.empty()) continue;
        const auto eq = w[0].find('=');
        if (w.size() == 1 && eq != std::string::npos && eq > 0 &&
            std::all_of(w[0].begin(), w[0].begin() + long(eq), [&](char c) { return nameChar(c, false); })) {
            vars[w[0].substr(0, eq)] = expand(std::string_view(w[0]).substr(eq + 1), vars);
            continue;
        }
        if (w[0] != "exec" || w.size() < 2) continue;
        const auto target = expand(w[1], vars);
        if (target.empty() || target.front() != '/' || !executableFile(target)) continue;
        if (auto real = realPath(target)) return real;
    }
    return std::nullopt;
}

} // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id) {
    DesktopEntry e{.id = std::move(id)};
    bool inGroup = false, seen = false, application = false, noDisplay = false, terminal = false,
         exec = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            seen = seen || inGroup;
            continue;
        }
        if (!inGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        if (key == "Name" && !e.name) {
            e.name = validUtf8(value);
        } else if (key == "Exec" && !exec) {
            exec = true;
            auto w = execWords(value);
            if (w.empty() || w.front().empty()) continue;
            e.exec = w.front();
            for (auto it = w.begin() + 1; it != w.end(); ++it)
                if (!fieldCode(*it)) e.args.push_back(std::move(*it));
        } else if (key == "TryExec" && !e.tryExec && !value.empty()) {
            e.tryExec = std::string(value);
        } else if (key == "Icon" && !e.icon && !value.empty()) {
            e.icon = validUtf8(value);
        } else if (key == "Type") {
            application = value == "Application";
        } else if (key == "NoDisplay") {
            noDisplay = value == "true";
        } else if (key == "Hidden") {
            e.hidden = value == "true";
        } else if (key == "Terminal") {
            terminal = value == "true";
        } else if (key == "Categories") {
            const auto c = listValue(value);
            if (std::find(c.begin(), c.end(), "Settings") != c.end()) e.fallback = true;
        } else if (key == "OnlyShowIn") {
            e.onlyShowIn = listValue(value);
        } else if (key == "NotShowIn") {
            e.notShowIn = listValue(value);
        }
    }
    if (!seen) return std::nullopt;
    e.noDisplay = noDisplay;
    e.fallback = e.fallback || noDisplay;
    e.launchable = application && !noDisplay && !e.hidden && !terminal;
    return e;
}

bool shownIn(const DesktopEntry& e, std::string_view desktops) {
    if (e.hidden) return false;
    std::vector<std::string_view> current;
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        if (const auto d = desktops.substr(0, colon); !d.empty()) current.push_back(d);
        if (colon == std::string_view::npos) break;
        desktops.remove_prefix(colon + 1);
    }
    const auto names = [&](const std::vector<std::string>& list) {
        return std::any_of(current.begin(), current.end(), [&](std::string_view d) {
            return std::find(list.begin(), list.end(), d) != list.end();
        });
    };
    if (!e.onlyShowIn.empty() && !names(e.onlyShowIn)) return false;
    return !names(e.notShowIn);
}

bool inMenu(const DesktopEntry& e, std::string_view desktops) { return !e.noDisplay && shownIn(e, desktops); }

std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
    auto slash = path.rfind('/');
    std::string id = path.substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr std::string_view ext = ".desktop";
    if (id.size() >= ext.size() && id.compare(id.size() - ext.size(), ext.size(), ext) == 0)
        id.resize(id.size() - ext.size());
    auto text = outside::read(path, outside::entryLimit);
    if (!text) return std::nullopt;
    auto e = parseDesktopEntry(*text, std::move(id));
    if (e) e->file = path;
    return e;
}

std::vector<std::string> desktopFileNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    while (auto* e = ::readdir(d)) {
        std::string_view n(e->d_name);
        if (n.size() > 8 && n.substr(n.size() - 8) == ".desktop") names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> applicationFolders(const std::string& home) {
    auto data = splitColons(std::getenv("XDG_DATA_DIRS"));
    if (data.empty()) data = {"/usr/local/share", "/usr/share"};
    std::vector<std::string> out;
    for (const auto& d : data) out.push_back(d + "/applications");
    const char* userData = std::getenv("XDG_DATA_HOME");
    out.push_back((userData && userData[0] == '/' ? std::string(userData) : home + "/.local/share") +
                  "/applications");
    return out;
}

namespace {

// A program named without a folder is looked up in `searchPath`; the result is the real file.
std::optional<std::string> resolveProgram(const std::string& exec,
                                          const std::vector<std::string>& searchPath) {
    if (exec.empty()) return std::nullopt;
    if (exec.front() == '/') return realPath(exec);
    if (exec.find('/') != std::string::npos) return std::nullopt;
    for (const auto& dir : searchPath)
        if (executableFile(dir + "/" + exec)) return realPath(dir + "/" + exec);
    return std::nullopt;
}

bool holds(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// How an entry's Exec= fits the arguments a program runs with.
struct Fit {
    bool asked = false;   // every argument the entry gives is there
    bool options = false; // every option there is one the entry gives
    std::size_t matched = 0;
};

Fit fit(const DesktopEntry& e, const std::vector<std::string>& args) {
    Fit f;
    f.matched = std::size_t(
        std::count_if(e.args.begin(), e.args.end(), [&](const std::string& a) { return holds(args, a); }));
    f.asked = f.matched == e.args.size();
    f.options = std::all_of(args.begin(), args.end(), [&](const std::string& a) {
        return a.size() < 2 || a.front() != '-' || holds(e.args, a);
    });
    return f;
}

} // namespace

AppIdentity::AppIdentity(const std::vector<DesktopEntry>& entries, const std::vector<std::string>& searchPath,
                         std::string home)
    : home_(std::move(home)), entries_(entries) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        byID_.emplace(entries_[i].id, i);
        if (entries_[i].file) byFile_.emplace(*entries_[i].file, i);
        for (const auto& exec : {entries_[i].exec, entries_[i].tryExec}) {
            if (!exec || exec->empty()) continue;
            const auto found = resolveProgram(*exec, searchPath);
            if (!found) continue;
            const bool own = exec == entries_[i].exec;
            if (own) {
                byProgram_[*found].push_back(i);
                if (auto folder = appFolder(*found)) byFolder_[*folder].push_back(i);
            }
            launched_[*found].push_back({i, own});
            if (auto target = scriptTarget(*found)) launched_[*target].push_back({i, false});
        }
    }
}

const DesktopEntry* AppIdentity::best(const std::vector<std::size_t>& candidates,
                                      const std::vector<std::string>& args) const {
    const DesktopEntry* chosen = nullptr;
    std::tuple<bool, bool, bool, std::size_t> top{};
    for (const auto i : candidates) {
        const auto& e = entries_[i];
        if (e.hidden) continue;
        const auto f = fit(e, args);
        // A dialog's or handler's entry whose arguments the process lacks names one of its actions, not
        // the program. A shown entry keeps its name without them: its arguments are often launcher
        // options ("--started-from-file") a process started otherwise lacks, and a path is looked up
        // with no arguments at all.
        if (e.fallback && !f.asked) continue;
        // Earlier entries win ties: the system's before the user's, as they were read.
        const std::tuple<bool, bool, bool, std::size_t> rank{!e.fallback, f.asked, f.options, f.matched};
        if (!chosen || rank > top) {
            chosen = &e;
            top = rank;
        }
    }
    return chosen;
}

AppIdentity AppIdentity::load(const std::string& home) {
    std::vector<DesktopEntry> entries;
    for (const auto& folder : applicationFolders(home)) {
        const auto names = desktopFileNames(folder);
        for (const auto& n : names)
            if (auto e = readDesktopEntry(folder + "/" + n)) entries.push_back(std::move(*e));
    }
    return AppIdentity(entries, splitColons(std::getenv("PATH")), home);
}

const DesktopEntry* AppIdentity::entryFor(const std::string& executable,
                                          const std::vector<std::string>& args) const {
    if (auto it = byProgram_.find(executable); it != byProgram_.end()) return best(it->second, args);
    if (auto folder = appFolder(executable))
        if (auto it = byFolder_.find(*folder); it != byFolder_.end()) return best(it->second, args);
    return nullptr;
}

const DesktopEntry* AppIdentity::entryForPath(const std::string& path) const {
    if (path.empty()) return nullptr;
    if (auto it = byFile_.find(path); it != byFile_.end()) return &entries_[it->second];
    for (auto slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const auto prefix = path.substr(0, slash);
        if (auto it = byFolder_.find(prefix); it != byFolder_.end()) return best(it->second, {});
        if (slash == std::string::npos) break;
    }
    if (auto it = byProgram_.find(path); it != byProgram_.end()) return best(it->second, {});
    // A link to a program (as in /usr/bin) names the program it leads to.
    if (auto real = realPath(path); real && *real != path) return entryFor(*real);
    return nullptr;
}

const DesktopEntry* AppIdentity::entryWithID(const std::string& id) const {
    auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : &entries_[it->second];
}

std::optional<std::string> AppIdentity::appFolder(const std::string& executable) const {
    auto slash = executable.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    const auto folder = executable.substr(0, slash);
    const auto name = folder.substr(folder.rfind('/') + 1);
    // Folders shared by many programs say nothing about which application a program belongs to.
    static const std::set<std::string> shared = {"bin", "sbin", "games", "libexec", "lib", "lib64", "lib32"};
    if (shared.count(name) || folder.rfind('/') == 0 || folder == home_) return std::nullopt;
    return folder;
}

const DesktopEntry* AppIdentity::appEntry(const std::string& executable,
                                          const std::vector<std::string>& args) const {
    if (const auto* browser = browserForExecutable(executable))
        if (const auto* e = entryWithID(std::string(browser->id))) return e->launchable ? e : nullptr;
    const auto it = launched_.find(executable);
    if (it == launched_.end()) return nullptr;
    const DesktopEntry* chosen = nullptr;
    std::tuple<bool, bool, std::size_t> top{};
    for (const auto& l : it->second) {
        const auto& e = entries_[l.entry];
        if (!e.launchable) continue;
        // A launcher script or TryExec= program may be run with other arguments than Exec= names.
        const auto f = l.exec ? fit(e, args) : Fit{.asked = true, .options = true};
        if (!f.options) continue;
        const std::tuple<bool, bool, std::size_t> rank{f.asked, !e.fallback, f.matched};
        if (!chosen || rank > top) {
            chosen = &e;
            top = rank;
        }
    }
    return chosen;
}

bool AppIdentity::argumentsMatter(const std::string& executable) const {
    const auto it = launched_.find(executable);
    return it != launched_.end() &&
           std::any_of(it->second.begin(), it->second.end(), [](const Launch& l) { return l.exec; });
}

AppHandle AppIdentity::describe(std::int32_t pid, const std::string& executable,
                                const std::string& processName, const std::vector<std::string>& args) const {
    AppHandle h{.pid = pid, .bundlePath = appFolder(executable)};
    // A known browser is named from the browser table, as every pane and log names it, even when a
    // launcher script stands in its Exec= line or other entries (web apps) start the same program.
    if (const auto* browser = browserForExecutable(executable)) {
        h.bundleID = std::string(browser->id);
        h.localizedName = std::string(browser->name);
    } else if (const auto* e = entryFor(executable, args)) {
        h.bundleID = e->id;
        h.localizedName = e->name;
    }
    if (!h.localizedName && !processName.empty()) h.localizedName = processName;
    return h;
}

DesktopAutostart::DesktopAutostart(const std::vector<DesktopEntry>& entries,
                                   const std::vector<std::string>& searchPath) {
    for (const auto& e : entries) {
        if (!e.exec) continue;
        const auto program = resolveProgram(*e.exec, searchPath);
        if (!program) continue;
        lines_.push_back({*program, e.args});
        programs_.insert(*program);
        names_.insert(program->substr(program->rfind('/') + 1));
    }
}

DesktopAutostart DesktopAutostart::load(const std::string& home, std::string_view desktops) {
    auto config = splitColons(std::getenv("XDG_CONFIG_DIRS"));
    if (config.empty()) config = {"/etc/xdg"};
    std::vector<std::string> system;
    for (const auto& d : config) system.push_back(d + "/autostart");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const auto user =
        (configHome && configHome[0] == '/' ? std::string(configHome) : home + "/.config") + "/autostart";
    return DesktopAutostart(shownEntries(system, user, desktops), splitColons(std::getenv("PATH")));
}

std::vector<DesktopEntry> DesktopAutostart::shownEntries(const std::vector<std::string>& systemFolders,
                                                         const std::string& userFolder,
                                                         std::string_view desktops) {
    const auto userNames = desktopFileNames(userFolder);
    std::set<std::string> taken(userNames.begin(), userNames.end());
    std::vector<DesktopEntry> out;
    for (const auto& folder : systemFolders)
        for (const auto& name : desktopFileNames(folder)) {
            if (!taken.insert(name).second) continue;
            if (auto e = readDesktopEntry(folder + "/" + name); e && shownIn(*e, desktops))
                out.push_back(std::move(*e));
        }
    return out;
}

bool DesktopAutostart::mayRun(const std::string& executable, const std::string& name) const {
    return programs_.contains(executable) || names_.contains(name);
}

bool DesktopAutostart::runs(const std::string& executable, const std::vector<std::string>& argv) const {
    if (argv.empty()) return false;
    const std::vector<std::string> afterProgram(argv.begin() + 1, argv.end());
    // A script's process runs its interpreter, with the script as the first argument.
    std::optional<std::string> script;
    if (argv.size() >= 2 && !argv[1].empty() && argv[1].front() == '/') script = realPath(argv[1]);
    for (const auto& l : lines_) {
        if (l.program == executable && l.args == afterProgram) return true;
        if (script && l.program == *script &&
            std::equal(l.args.begin(), l.args.end(), argv.begin() + 2, argv.end()))
            return true;
    }
    return false;
}

} // namespace sweeply
