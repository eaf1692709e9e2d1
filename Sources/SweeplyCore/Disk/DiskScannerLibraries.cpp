#include <QList>
#include <QString>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>

#include "Disk/DiskPaths.hpp"
#include "Disk/DiskScanner.hpp"
#include "Disk/DiskWalk.hpp"

namespace sweeply::DiskScanner {

namespace {

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool eligible(const std::string& path, const std::string& root, const DiskEnvironment& env) {
    return DiskPaths::inside(path, root) && !DiskPaths::kept(path, env.kept());
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string firstWord(const std::string& line) {
    const auto begin = line.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return line.substr(begin, line.find(' ', begin) - begin);
}

std::string asciiLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Files inside app bundles, photo libraries and virtual machines are part of them, never offered alone.
bool insideBundle(const std::string& path) {
    constexpr std::string_view bundles[] = {".app", ".photoslibrary", ".utm", ".pvm"};
    std::size_t at = 0;
    while (true) {
        const auto slash = path.find('/', at);
        if (slash == std::string::npos) return false; // the last component is the file itself
        const auto folder = asciiLower(path.substr(at, slash - at));
        for (const auto suffix : bundles)
            if (folder.ends_with(suffix)) return true;
        at = slash + 1;
    }
}

} // namespace

std::optional<std::set<std::string>> nvmKeep(const std::vector<std::string>& names,
                                             const std::optional<std::string>& alias) {
    std::vector<std::string> sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return semver(a) < semver(b); });
    if (sorted.empty()) return std::set<std::string>{};
    if (!alias) return std::nullopt;
    const auto a = QString::fromUtf8(alias->data(), qsizetype(alias->size())).trimmed();
    if (a.isEmpty()) return std::nullopt;
    const auto& newest = sorted.back();
    if (a == "node" || a == "stable") return std::set<std::string>{newest};
    const auto v = a.startsWith('v') ? a : "v" + a;
    const auto points = v.toUcs4();
    for (std::size_t i = 1; i < std::size_t(points.size()); ++i)
        if (points[qsizetype(i)] != '.' && !QChar::isNumber(points[qsizetype(i)])) return std::nullopt;
    const auto wanted = v.toStdString();
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        if (*it == wanted || it->starts_with(wanted + ".")) return std::set<std::string>{newest, *it};
    return std::nullopt;
}

DiskRuleScan libraries(const DiskEnvironment& env) {
    std::vector<DiskItem> items;

    const auto nvm = env.home + "/.nvm/versions/node";
    std::vector<std::string> versions;
    for (const auto& entry : entries(nvm))
        if (isDir(entry)) versions.push_back(lastComponent(entry));
    if (const auto keep = nvmKeep(versions, walk::readText(env.home + "/.nvm/alias/default"))) {
        for (const auto& name : versions) {
            const auto path = nvm + "/" + name;
            if (!keep->contains(name) && eligible(path, nvm, env))
                items.push_back(DiskItem{.path = path, .root = nvm, .bytes = size(path)});
        }
    }

    std::vector<std::vector<std::string>> commands;
    std::int64_t commandBytes = 0;
    const auto rustup = walk::findTool(env, "rustup");
    const auto listed = rustup && env.run ? env.run({*rustup, "toolchain", "list"}) : std::nullopt;
    if (listed && listed->status == 0) {
        const auto lines = splitLines(listed->out);
        const bool namesDefault = std::any_of(lines.begin(), lines.end(), [](const auto& l) {
            return l.find("default)") != std::string::npos;
        });
        for (const auto& line : namesDefault ? lines : std::vector<std::string>{}) {
            if (line.find("default)") != std::string::npos || line.find("override") != std::string::npos ||
                line.find("active") != std::string::npos)
                continue;
            const auto name = firstWord(line);
            if (name.find('-') == std::string::npos) continue;
            // The name comes from the tool's output and becomes a path and an argument.
            if (!safeName(name)) continue;
            const auto path = env.home + "/.rustup/toolchains/" + name;
            if (DiskPaths::kept(path, env.kept())) continue;
            commands.push_back({*rustup, "toolchain", "uninstall", name});
            commandBytes += size(path);
        }
    }

    std::int64_t bytes = commandBytes;
    for (const auto& i : items) bytes += i.bytes;
    return DiskRuleScan::make(std::move(items), std::move(commands), bytes);
}

std::vector<Suggestion> largeFiles(const std::string& home, std::int64_t minBytes,
                                   const std::vector<std::string>& skip) {
    struct stat top;
    if (home.find('\0') != std::string::npos || ::stat(home.c_str(), &top) != 0 || !S_ISDIR(top.st_mode))
        return {};
    // Without access times (noatime) the change time is the best sign of use left.
    struct statvfs volume;
    const bool accessTimes = ::statvfs(home.c_str(), &volume) != 0 || !(volume.f_flag & ST_NOATIME);
    const std::set<std::string> skipped(skip.begin(), skip.end());
    std::mutex mutex;
    std::vector<Suggestion> found;
    const walk::Reading reading{
        .fields = STATX_BLOCKS | STATX_ATIME | STATX_MTIME | STATX_CTIME, .links = false, .special = false};
    walk::parallel(home, reading, [&](const std::string& folder, const char* name, const struct stat& st) {
        if (st.st_dev != top.st_dev) return false; // another file system mounted here
        if (S_ISDIR(st.st_mode)) return !skipped.contains(folder + "/" + name);
        if (!S_ISREG(st.st_mode) || static_cast<std::int64_t>(st.st_blocks) * 512 < minBytes) return false;
        const auto used = accessTimes ? std::max(walk::fromTimespec(st.st_atim), walk::fromTimespec(st.st_mtim))
                                      : walk::fromTimespec(st.st_ctim);
        std::lock_guard hold(mutex);
        found.push_back(Suggestion{.path = folder + "/" + name,
                                   .bytes = static_cast<std::int64_t>(st.st_blocks) * 512,
                                   .lastUsed = used});
        return false;
    });
    // The threads finish in any order; a fixed order keeps equal sizes stable from scan to scan.
    std::sort(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) { return a.path < b.path; });
    return found;
}

std::vector<std::string> ownedFolders(const DiskEnvironment& env) {
    const auto trash = trashFolder(env.home);
    std::vector<std::string> out{trash.substr(0, trash.rfind('/')), env.cacheHome,
                                 env.home + "/.cargo/registry/cache", env.home + "/.nvm/versions/node",
                                 env.home + "/.rustup/toolchains"};
    for (const auto& row : packageCacheTable(env)) out.push_back(row.folder);
    return out;
}

std::vector<Suggestion> suggestions(const DiskEnvironment& env) {
    if (!env.spotlight) return {};
    const auto staleBefore = addSeconds(env.now, -15552000);
    const auto under = env.home + "/";
    const auto trash = trashFolder(env.home);
    const auto trashed = trash.substr(0, trash.rfind('/') + 1); // the trashed items and their records
    std::vector<Suggestion> taken;
    for (auto& file : env.spotlight(500000000)) {
        const bool big = file.bytes >= 1000000000 ||
                         (file.bytes >= 500000000 && file.lastUsed && *file.lastUsed < staleBefore);
        if (!big) continue;
        if (!file.path.starts_with(under) || file.path.starts_with(trashed)) continue;
        if (insideBundle(file.path)) continue;
        if (env.ignored.contains(file.path) || DiskPaths::kept(file.path, env.kept())) continue;
        taken.push_back(std::move(file));
    }
    std::stable_sort(taken.begin(), taken.end(),
                     [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
    if (taken.size() > 50) taken.resize(50);
    return taken;
}

} // namespace sweeply::DiskScanner
