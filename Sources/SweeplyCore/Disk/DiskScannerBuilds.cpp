#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>

#include "Disk/DiskPaths.hpp"
#include "Disk/DiskScanner.hpp"
#include "Disk/DiskWalk.hpp"

namespace sweeply::DiskScanner {

const std::array<std::pair<std::string_view, std::array<std::string_view, 4>>, 4> markers{{
    {"package.json", {"node_modules", ".next", "dist", "build"}},
    {"Cargo.toml", {"target"}},
    {"build.gradle", {"dist", "build"}},
    {"CMakeLists.txt", {"dist", "build"}},
}};

const std::array<std::string_view, 9> heavy{"node_modules", ".next",  "dist",        "build", "target",
                                            ".git",         ".build", "DerivedData", "Pods"};

const std::array<std::string_view, 13> cacheDirs{
    ".git", ".venv",   ".cache",      ".turbo", ".yarn",    ".pnpm-store", ".gradle",
    ".tox", ".direnv", ".mypy_cache", ".nx",    ".angular", ".terraform"};

namespace {

template <std::size_t N> bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool hasMarker(const std::string& folder) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](const auto& m) { return DiskPaths::exists(folder + "/" + std::string(m.first)); });
}

std::string asciiLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

std::vector<std::string> projects(const std::string& root, int depth) {
    std::vector<std::string> found;
    std::deque<std::pair<std::string, int>> queue{{root, 0}};
    while (!queue.empty()) {
        auto [folder, d] = std::move(queue.front());
        queue.pop_front();
        if (hasMarker(folder)) found.push_back(folder); // projects nest, so the search goes on
        if (d >= depth) continue;
        for (const auto& entry : entries(folder)) {
            if (!isDir(entry)) continue;
            const auto name = lastComponent(entry);
            if (name.starts_with(".") || name.ends_with(".app") || among(heavy, name)) continue;
            queue.emplace_back(entry, d + 1);
        }
    }
    return found;
}

std::optional<Date> newestSource(const std::string& project, Date limit) {
    std::optional<Date> best;
    const bool opened =
        walk::below(project, false, [&](const std::string&, std::string_view name, const struct stat& st) {
            if (S_ISDIR(st.st_mode))
                return among(heavy, name) || among(cacheDirs, name) ? walk::Step::skipChildren
                                                                    : walk::Step::descend;
            if (!S_ISREG(st.st_mode)) return walk::Step::descend;
            const auto date = walk::fromTimespec(st.st_mtim);
            if (!best || *best < date) best = date;
            return date >= limit ? walk::Step::stop : walk::Step::descend;
        });
    if (!opened) return std::nullopt;
    return best;
}

bool inGit(const std::string& path) {
    if (path == "/") return false;
    std::string f = path;
    while (!f.empty() && f != "/") {
        if (DiskPaths::exists(f + "/.git")) return true;
        const auto slash = f.rfind('/');
        if (slash == std::string::npos) break;
        f.resize(slash);
    }
    return false;
}

bool removableBuild(const std::string& path, const std::string& project, bool inGit,
                    const std::optional<std::string>& git,
                    const std::function<std::optional<ShellResult>(const std::vector<std::string>&)>& run) {
    if (DiskPaths::exists(path + "/.git")) return false; // a repository of its own
    if (!inGit) return true;
    if (!git) return false;
    // Read-only query; the work tree's fsmonitor hook is switched off so that no program of the
    // repository runs.
    if (!run) return false;
    const auto result = run({*git, "-c", "core.fsmonitor=false", "-C", project, "ls-files", "--",
                             ":(icase)" + lastComponent(path)});
    return result && result->status == 0 && result->out.empty();
}

DiskRuleScan builds(const DiskEnvironment& env) {
    const auto cutoff = addSeconds(env.now, -30 * 86400.0);
    const auto git = walk::findTool(env, "git");

    std::vector<std::string> all;
    for (const auto& root : env.projectRoots) {
        auto found = projects(root, 5);
        all.insert(all.end(), found.begin(), found.end());
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());

    std::map<std::string, bool> stale; // per owner, computed once
    std::set<std::string> listed;
    std::vector<DiskItem> items;
    for (const auto& p : all) {
        std::set<std::string> names;
        for (const auto& [marker, folders] : markers)
            if (DiskPaths::exists(p + "/" + std::string(marker)))
                for (const auto& name : folders)
                    if (!name.empty()) names.emplace(name);

        std::vector<std::string> candidates;
        for (const auto& entry : entries(p))
            if (names.contains(asciiLower(lastComponent(entry))) && isDir(entry) &&
                DiskPaths::inside(entry, p) && !DiskPaths::kept(entry, env.kept()))
                candidates.push_back(entry);
        if (candidates.empty()) continue;

        // The outermost enclosing project judges a nested one, unless it is a project root itself.
        std::string owner = p;
        for (const auto& q : all) {
            if (p.starts_with(q + "/") &&
                std::find(env.projectRoots.begin(), env.projectRoots.end(), q) == env.projectRoots.end()) {
                owner = q;
                break;
            }
        }
        auto known = stale.find(owner);
        if (known == stale.end()) {
            const auto newest = newestSource(owner, cutoff);
            known = stale.emplace(owner, newest && *newest < cutoff).first;
        }
        if (!known->second) continue;

        const bool tracked = inGit(p);
        for (const auto& c : candidates) {
            if (listed.contains(c) || !removableBuild(c, p, tracked, git, env.run)) continue;
            listed.insert(c);
            items.push_back(DiskItem{.path = c,
                                     .root = p,
                                     .bytes = size(c),
                                     .gitRepo = tracked ? std::optional(p) : std::nullopt,
                                     .project = owner});
        }
    }
    return DiskRuleScan::make(std::move(items));
}

} // namespace sweeply::DiskScanner
