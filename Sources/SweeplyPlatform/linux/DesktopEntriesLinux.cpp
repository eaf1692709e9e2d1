#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/Json.hpp"
#include "Browser/KnownBrowsers.hpp"
#include "DesktopEntries.hpp"
#include "linux/FileText.hpp"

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

std::optional<std::string> program(std::string_view exec) {
    auto w = words(exec);
    std::size_t i = 0;
    // "env NAME=value program …" runs the program.
    if (i < w.size() && (w[i] == "env" || w[i] == "/usr/bin/env")) {
        ++i;
        while (i < w.size() && w[i].find('=') != std::string::npos) ++i;
    }
    if (i >= w.size() || w[i].empty()) return std::nullopt;
    return w[i];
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

// The program a launcher shell script hands over to with `exec`, following the plain assignments before
// it ("LIBDIR=/usr/lib/$APPNAME … exec $LIBDIR/$APPNAME"); absent for anything else.
std::optional<std::string> scriptTarget(const std::string& path) {
    // Only a small file that starts as a script is read: programs can be hundreds of megabytes.
    struct ::stat st {};
    char head[2] = {};
    std::ifstream in(path, std::ios::binary);
    if (::stat(path.c_str(), &st) != 0 || st.st_size > 256 * 1024 || !in.read(head, 2) || head[0] != '#' ||
        head[1] != '!')
        return std::nullopt;
    const auto text = procfs::readText(path);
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
    bool inGroup = false, seen = false, application = false, hidden = false, terminal = false;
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
        if (key == "Name" && !e.name)
            e.name = validUtf8(value);
        else if (key == "Exec" && !e.exec)
            e.exec = program(value);
        else if (key == "TryExec" && !e.tryExec && !value.empty())
            e.tryExec = std::string(value);
        else if (key == "Icon" && !e.icon && !value.empty())
            e.icon = validUtf8(value);
        else if (key == "Type")
            application = value == "Application";
        else if (key == "NoDisplay" || key == "Hidden")
            hidden = hidden || value == "true";
        else if (key == "Terminal")
            terminal = value == "true";
    }
    if (!seen) return std::nullopt;
    e.launchable = application && !hidden && !terminal;
    return e;
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
    auto slash = path.rfind('/');
    std::string id = path.substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr std::string_view ext = ".desktop";
    if (id.size() >= ext.size() && id.compare(id.size() - ext.size(), ext.size(), ext) == 0)
        id.resize(id.size() - ext.size());
    auto text = procfs::readText(path);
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

AppIdentity::AppIdentity(const std::vector<DesktopEntry>& entries, const std::vector<std::string>& searchPath,
                         std::string home)
    : home_(std::move(home)), entries_(entries) {
    const auto resolve = [&](const std::string& exec) -> std::optional<std::string> {
        if (exec.front() == '/') return realPath(exec);
        if (exec.find('/') != std::string::npos) return std::nullopt;
        for (const auto& dir : searchPath)
            if (executableFile(dir + "/" + exec)) return realPath(dir + "/" + exec);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        byID_.emplace(entries_[i].id, i);
        if (entries_[i].file) byFile_.emplace(*entries_[i].file, i);
        for (const auto& exec : {entries_[i].exec, entries_[i].tryExec}) {
            if (!exec || exec->empty()) continue;
            const auto found = resolve(*exec);
            if (!found) continue;
            if (exec == entries_[i].exec) {
                byProgram_.emplace(*found, i);
                if (auto folder = appFolder(*found)) byFolder_.emplace(*folder, i);
            }
            launched_.emplace(*found, i);
            if (auto target = scriptTarget(*found)) launched_.emplace(*target, i);
        }
    }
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

const DesktopEntry* AppIdentity::entryFor(const std::string& executable) const {
    if (auto it = byProgram_.find(executable); it != byProgram_.end()) return &entries_[it->second];
    if (auto folder = appFolder(executable))
        if (auto it = byFolder_.find(*folder); it != byFolder_.end()) return &entries_[it->second];
    return nullptr;
}

const DesktopEntry* AppIdentity::entryForPath(const std::string& path) const {
    if (path.empty()) return nullptr;
    if (auto it = byFile_.find(path); it != byFile_.end()) return &entries_[it->second];
    for (auto slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const auto prefix = path.substr(0, slash);
        if (auto it = byFolder_.find(prefix); it != byFolder_.end()) return &entries_[it->second];
        if (slash == std::string::npos) break;
    }
    if (auto it = byProgram_.find(path); it != byProgram_.end()) return &entries_[it->second];
    // A link to a program (as in /usr/bin) names the program it leads to.
    if (auto real = realPath(path); real && *real != path) {
        if (auto it = byProgram_.find(*real); it != byProgram_.end()) return &entries_[it->second];
        return entryFor(*real);
    }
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

const DesktopEntry* AppIdentity::appEntry(const std::string& executable) const {
    const DesktopEntry* e = nullptr;
    if (const auto* browser = browserForExecutable(executable)) e = entryWithID(std::string(browser->id));
    if (!e)
        if (auto it = launched_.find(executable); it != launched_.end()) e = &entries_[it->second];
    return e && e->launchable ? e : nullptr;
}

AppHandle AppIdentity::describe(std::int32_t pid, const std::string& executable,
                                const std::string& processName) const {
    AppHandle h{.pid = pid, .bundlePath = appFolder(executable)};
    // A known browser is named from the browser table, as every pane and log names it, even when a
    // launcher script stands in its Exec= line or other entries (web apps) start the same program.
    if (const auto* browser = browserForExecutable(executable)) {
        h.bundleID = std::string(browser->id);
        h.localizedName = std::string(browser->name);
    } else if (const auto* e = entryFor(executable)) {
        h.bundleID = e->id;
        h.localizedName = e->name;
    }
    if (!h.localizedName && !processName.empty()) h.localizedName = processName;
    return h;
}

} // namespace sweeply
