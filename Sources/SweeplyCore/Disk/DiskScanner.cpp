#include "Disk/DiskScanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <QDateTime>
#include <QString>

#include "Disk/DiskPaths.hpp"
#include "Disk/FolderProbe.hpp"
#include "Disk/DiskWalk.hpp"

namespace sweeply::DiskScanner {

namespace {

constexpr double day = 86400;

bool lstatOf(const std::string& path, struct stat& st) {
    return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0;
}

std::int64_t allocated(const struct stat& st) {
    return S_ISLNK(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_blocks) * 512;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The two tests every candidate passes: it stays inside the rule's folder and the allowlist leaves it.
bool eligible(const std::string& path, const std::string& root, const DiskEnvironment& env) {
    return DiskPaths::inside(path, root) && !DiskPaths::kept(path, env.kept());
}

DiskItem item(const std::string& path, const std::string& root) {
    return DiskItem{.path = path, .root = root, .bytes = size(path)};
}

bool anyOpenUnder(const std::set<std::string>& open, const std::string& folder) {
    const auto prefix = folder + "/";
    const auto it = open.lower_bound(prefix);
    return it != open.end() && it->compare(0, prefix.size(), prefix) == 0;
}

// The date a freedesktop trash records for the entry of its "files" folder, read from the matching
// info file; the entry's own dates tell when it was made, not when it was trashed.
std::optional<Date> trashedDate(const std::string& folder, const std::string& entry) {
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto info = folder.substr(0, slash) + "/info/" + lastComponent(entry) + ".trashinfo";
    const auto text = walk::readText(info);
    if (!text) return std::nullopt;
    constexpr std::string_view key = "DeletionDate=";
    std::size_t at = 0;
    while (at < text->size()) {
        auto end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        // Written in local time without a zone; a time that does not exist locally reads as invalid.
        const auto when =
            QDateTime::fromString(QString::fromUtf8(line.data(), qsizetype(line.size())), Qt::ISODate);
        if (!when.isValid()) return std::nullopt;
        return Date(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
    }
    return std::nullopt;
}

} // namespace

// --- File-system functions

std::vector<std::string> entries(const std::string& path) {
    std::vector<std::string> out;
    if (auto names = walk::names(path)) {
        out.reserve(names->size());
        for (const auto& name : *names) out.push_back(path + "/" + name);
    }
    return out;
}

bool isDir(const std::string& path) {
    struct stat st;
    return lstatOf(path, st) && S_ISDIR(st.st_mode);
}

bool isLink(const std::string& path) {
    struct stat st;
    return lstatOf(path, st) && S_ISLNK(st.st_mode);
}

std::int64_t size(const std::string& path) {
    struct stat st;
    if (!lstatOf(path, st)) return 0;
    if (!S_ISDIR(st.st_mode)) return allocated(st);
    std::atomic<std::int64_t> total = 0;
    std::mutex linkedMutex;
    std::set<std::pair<dev_t, ino_t>> linked;
    // Links take no blocks of their own here, so they are not even read.
    const walk::Reading reading{.fields = STATX_NLINK | STATX_INO | STATX_BLOCKS, .links = false};
    walk::parallel(path, reading, [&](const std::string&, const char*, const struct stat& child) {
        // A file with several names inside the folder occupies its blocks once.
        if (!S_ISDIR(child.st_mode) && child.st_nlink > 1) {
            std::lock_guard hold(linkedMutex);
            if (!linked.emplace(child.st_dev, child.st_ino).second) return false;
        }
        total.fetch_add(allocated(child), std::memory_order_relaxed);
        return true;
    });
    return total;
}

std::optional<Date> modified(const std::string& path) {
    struct stat st;
    if (!lstatOf(path, st)) return std::nullopt;
    return walk::fromTimespec(st.st_mtim);
}

std::optional<Date> newestInside(const std::string& path, Date limit) {
    std::optional<Date> best;
    walk::below(path, false, [&](const std::string&, std::string_view, const struct stat& s) {
        const auto date = walk::fromTimespec(s.st_mtim);
        if (!best || *best < date) best = date;
        return date >= limit ? walk::Step::stop : walk::Step::descend;
    });
    return best;
}

std::optional<Date> addedDate(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) == 0) {
        const auto from = [](const statx_timestamp& t) {
            return walk::fromTimespec(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
        };
        if (sx.stx_mask & STATX_BTIME) return from(sx.stx_btime);
        if (sx.stx_mask & STATX_CTIME) return from(sx.stx_ctime);
    }
    struct stat st;
    if (!lstatOf(path, st)) return std::nullopt;
    return walk::fromTimespec(st.st_ctim);
}

// --- Rules

DiskRuleScan caches(const DiskEnvironment& env) {
    const auto& folder = env.cacheHome;
    // Folders another rule empties with the tool's own command, when that tool is here.
    const bool brew = walk::findTool(env, "brew").has_value();
    const bool pip = walk::findTool(env, "pip3").has_value() || walk::findTool(env, "pip").has_value();
    const bool pnpm = walk::findTool(env, "pnpm").has_value();
    std::vector<DiskItem> items;
    for (const auto& child : entries(folder)) {
        if (!isDir(child)) continue;
        const auto name = lastComponent(child);
        if (name == "Homebrew" && brew) continue;
        if (name == "pip" && pip) continue;
        if (name == "pnpm" && pnpm) continue;
        // Desktop apps name their cache folder after their desktop entry or their program.
        if (env.runningBundleIDs.contains(name) || env.runningNames.contains(name)) continue;
        if (anyOpenUnder(env.openFiles, child)) continue;
        if (const auto when = modified(child); when && secondsBetween(*when, env.now) < 3600) continue;
        // The cache folder itself stays; only its contents go.
        for (const auto& entry : entries(child))
            if (eligible(entry, folder, env)) items.push_back(item(entry, folder));
    }
    return DiskRuleScan::make(std::move(items));
}

bool logName(std::string_view name) {
    // app.log, and the rotated forms app.log.1, app.log.gz, app.log.old
    const auto at = name.find(".log");
    if (at == std::string_view::npos || at == 0) return false;
    const auto rest = name.substr(at + 4);
    return rest.empty() || rest.front() == '.';
}

DiskRuleScan logs(const DiskEnvironment& env) {
    const auto cutoff = addSeconds(env.now, -7 * day);
    const auto uid = ::geteuid();
    std::vector<DiskItem> items;
    const auto take = [&](const std::string& path, const std::string& root, const struct stat& st) {
        if (S_ISREG(st.st_mode) && st.st_uid == uid && walk::fromTimespec(st.st_mtim) < cutoff &&
            eligible(path, root, env))
            items.push_back(DiskItem{.path = path, .root = root, .bytes = allocated(st)});
    };
    // Log files of the programs' state folders, at any depth: named as logs, or inside a log folder.
    if (isDir(env.stateHome)) {
        const auto& root = env.stateHome;
        walk::below(root, true, [&](const std::string& path, std::string_view name, const struct stat& st) {
            if (S_ISDIR(st.st_mode)) return walk::Step::descend;
            const auto parent = lastComponent(path.substr(0, path.size() - name.size() - 1));
            if (logName(name) || parent == "log" || parent == "logs") take(path, root, st);
            return walk::Step::descend;
        });
    }
    // The desktop session's own logs: the X server's in its data folder, and the session's previous
    // error log (the current one is open while the session runs).
    const auto xorg = env.dataHome + "/xorg";
    if (isDir(xorg))
        for (const auto& entry : entries(xorg)) {
            struct stat st;
            if (logName(lastComponent(entry)) && lstatOf(entry, st)) take(entry, xorg, st);
        }
    const auto session = env.home + "/.xsession-errors.old";
    if (struct stat st; lstatOf(session, st)) take(session, env.home, st);
    return DiskRuleScan::make(std::move(items));
}

DiskRuleScan derivedData(const DiskEnvironment&) {
    return DiskRuleScan::make({}); // the build tool it serves does not run on this system
}

std::vector<PackageCache> packageCacheTable(const DiskEnvironment& env) {
    return {
        {{"npm"}, {"cache", "clean", "--force"}, env.home + "/.npm/_cacache"},
        {{"pnpm"}, {"store", "prune"}, env.dataHome + "/pnpm/store"},
        {{"bun"}, {"pm", "cache", "rm"}, env.home + "/.bun/install/cache"},
        {{"pip3", "pip"}, {"cache", "purge"}, env.cacheHome + "/pip"},
        {{"brew"}, {"cleanup", "-s"}, env.cacheHome + "/Homebrew"},
    };
}

std::optional<std::string> commandFolder(const std::vector<std::string>& command, const DiskEnvironment& env) {
    if (command.empty()) return std::nullopt;
    const auto tool = lastComponent(command.front());
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    for (const auto& row : packageCacheTable(env))
        if (arguments == row.arguments && std::find(row.tools.begin(), row.tools.end(), tool) != row.tools.end())
            return row.folder;
    if (tool == "rustup" && arguments.size() == 3 && arguments[0] == "toolchain" && arguments[1] == "uninstall" &&
        safeName(arguments[2]))
        return env.home + "/.rustup/toolchains/" + arguments[2];
    return std::nullopt;
}

DiskRuleScan packageCaches(const DiskEnvironment& env) {
    std::vector<std::vector<std::string>> commands;
    std::int64_t commandBytes = 0;
    bool toolFound = false;
    for (const auto& row : packageCacheTable(env)) {
        std::optional<std::string> path;
        for (const auto& name : row.tools)
            if ((path = walk::findTool(env, name))) break;
        if (!path) continue;
        toolFound = true;
        if (DiskPaths::kept(row.folder, env.kept())) continue;
        // A tool whose cache is absent or empty has nothing to clean; running it would only take time.
        const auto bytes = size(row.folder);
        if (bytes <= 0) continue;
        std::vector<std::string> command{*path};
        command.insert(command.end(), row.arguments.begin(), row.arguments.end());
        commands.push_back(std::move(command));
        commandBytes += bytes;
    }
    const auto cargo = env.home + "/.cargo/registry/cache";
    std::vector<DiskItem> items;
    std::int64_t itemBytes = 0;
    for (const auto& entry : entries(cargo)) {
        if (!eligible(entry, cargo, env)) continue;
        items.push_back(item(entry, cargo));
        itemBytes += items.back().bytes;
    }
    std::optional<std::string> note;
    // Tools whose caches are empty were found: the rule then simply has nothing to clean.
    if (commands.empty() && items.empty() && !toolFound) note = "no package tool found";
    return DiskRuleScan::make(std::move(items), std::move(commands), commandBytes + itemBytes,
                              std::move(note));
}

DiskRuleScan docker(const DiskEnvironment& env) {
    // The desktop app's processes, or the engine's own daemon, run by the system or rootless by the user.
    const bool running = env.runningBundleIDs.contains("com.docker.docker") ||
                         env.runningNames.contains("com.docker.backend") ||
                         env.runningNames.contains("dockerd");
    if (running)
        if (const auto path = walk::findTool(env, "docker"))
            return DiskRuleScan::make({}, {{*path, "image", "prune", "-f"}}, 0);
    return DiskRuleScan::make({}, {}, 0, "Docker is not running");
}

DiskRuleScan simulators(const DiskEnvironment&) {
    return DiskRuleScan::make({}, {}, 0); // no simulators on this system
}

std::string trashFolder(const std::string& home) {
    return home + "/.local/share/Trash/files";
}

TrashScan trash(const DiskEnvironment& env) {
    const auto folder = trashFolder(env.home);
    const auto access = probeFolder(folder);
    if (access == FolderAccess::missing) return {DiskRuleScan::make({}), true};
    if (access == FolderAccess::refused)
        return {DiskRuleScan::make({}, {}, std::nullopt, "needs Trash access"), false};
    return {DiskRuleScan::make(addedLongAgo(folder, env, false)), true};
}

std::vector<DiskItem> addedLongAgo(const std::string& folder, const DiskEnvironment& env, bool downloads) {
    const auto cutoff = addSeconds(env.now, -30 * day);
    std::vector<DiskItem> items;
    for (const auto& entry : entries(folder)) {
        const auto added =
            downloads ? (env.added ? env.added(entry) : std::nullopt) : trashedDate(folder, entry);
        if (!added || !(*added < cutoff)) continue;
        if (!eligible(entry, folder, env)) continue;
        if (downloads) {
            if (lastComponent(entry).starts_with(".")) continue;
            if (DiskPaths::exists(entry + "/.git")) continue; // a cloned repository
            std::optional<Date> date;
            if (isDir(entry)) {
                const auto own = modified(entry).value_or(distantFuture());
                const auto inner = newestInside(entry, cutoff).value_or(distantPast());
                date = std::max(own, inner);
            } else {
                date = modified(entry);
            }
            if (!date || !(*date < cutoff)) continue;
        }
        items.push_back(item(entry, folder));
    }
    return items;
}

bool safeName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name.front() != '-' &&
           name.find('\0') == std::string_view::npos;
}

DiskScan scan(const DiskEnvironment& env) {
    DiskScan result{.at = env.now, .home = env.home};
    auto& rules = result.rules;
    rules[DiskRule::caches] = caches(env);
    rules[DiskRule::logs] = logs(env);
    rules[DiskRule::derivedData] = derivedData(env);

    const auto downloads = env.home + "/Downloads";
    if (probeFolder(downloads) == FolderAccess::refused) {
        rules[DiskRule::downloads] = DiskRuleScan::make({}, {}, std::nullopt, "needs access to Downloads");
        result.downloadsAccess = false;
    } else {
        rules[DiskRule::downloads] = DiskRuleScan::make(addedLongAgo(downloads, env, true));
        result.downloadsAccess = true;
    }

    auto bin = trash(env);
    rules[DiskRule::trash] = std::move(bin.scan);
    result.fullDiskAccess = bin.readable;

    rules[DiskRule::builds] = builds(env);
    rules[DiskRule::libraries] = libraries(env);
    rules[DiskRule::packageCaches] = packageCaches(env);
    rules[DiskRule::docker] = docker(env);
    rules[DiskRule::simulators] = simulators(env);
    result.suggestions = suggestions(env);
    return result;
}

} // namespace sweeply::DiskScanner
