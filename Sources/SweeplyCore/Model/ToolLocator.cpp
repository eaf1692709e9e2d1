#include "Model/ToolLocator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "Records/Disk.hpp"

namespace sweeply::ToolLocator {

namespace {

// Only xcrun could be a stub of another platform's developer tools; git, pip3 and python3 in /usr/bin
// are the real programs here.
constexpr std::array<std::string_view, 1> guardedInUsrBin{"xcrun"};

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool executableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The entry with the highest version; on equal versions the earlier one stays. Entries are taken in name
// order so that the choice does not depend on the order the file system lists them in.
std::optional<std::string> newestNode(const std::string& versionsFolder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(versionsFolder, error), end; !error && it != end;
         it.increment(error))
        names.push_back(it->path().filename().string());
    if (error || names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end());
    const std::string* best = &names.front();
    auto bestVersion = DiskScanner::semver(*best);
    for (const auto& name : names) {
        auto version = DiskScanner::semver(name);
        if (bestVersion < version) { // element by element; a proper prefix comes first
            best = &name;
            bestVersion = std::move(version);
        }
    }
    return *best;
}

} // namespace

std::optional<std::string> developerDir() {
    const auto result = Shell::run({"/usr/bin/xcode-select", "-p"}, std::nullopt, 5);
    if (!result || result->status != 0) return std::nullopt;
    const std::string dir(trimmed(result->out));
    if (dir.empty() || !exists(dir)) return std::nullopt;
    return dir;
}

std::optional<std::string> pathVariable() {
    if (const char* value = std::getenv("PATH")) return std::string(value);
    return std::nullopt;
}

std::vector<std::string> dirs(const std::string& home, const std::optional<std::string>& path) {
    std::vector<std::string> all;
    const std::string_view text = path ? std::string_view(*path) : std::string_view();
    for (std::size_t start = 0; start <= text.size();) {
        const auto colon = std::min(text.find(':', start), text.size());
        if (colon > start) all.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    for (const auto& dir :
         {home + "/.local/bin", home + "/.cargo/bin", home + "/.bun/bin", std::string("/usr/local/bin"),
          std::string("/home/linuxbrew/.linuxbrew/bin"), std::string("/snap/bin"),
          home + "/.docker/bin"})
        all.push_back(dir);
    const std::string nvm = home + "/.nvm/versions/node";
    if (const auto node = newestNode(nvm)) all.push_back(nvm + "/" + *node + "/bin");

    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    for (auto& dir : all)
        if (seen.insert(dir).second) unique.push_back(std::move(dir));
    return unique;
}

std::optional<std::string> find(std::string_view name, const std::string& home,
                                const std::optional<std::string>& path,
                                const std::function<std::optional<std::string>()>& developerDir) {
    // A name with a slash, or a dot entry, would reach outside the searched directories.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    const bool guarded =
        std::find(guardedInUsrBin.begin(), guardedInUsrBin.end(), name) != guardedInUsrBin.end();
    for (const auto& dir : dirs(home, path)) {
        const std::string candidate = dir + "/" + std::string(name);
        if (!executableFile(candidate)) continue;
        if (dir != "/usr/bin" || !guarded) return candidate;
        const auto developer = developerDir ? developerDir() : std::nullopt;
        if (!developer) continue;
        if (name != "xcrun") return candidate;
        if (developer->find(".app/") != std::string::npos) return candidate;
    }
    return std::nullopt;
}

Environment userVariables() {
    Environment out;
    for (const char* name :
         {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name); value && value[0] == '/') out[name] = value;
    if (const char* value = std::getenv("DOCKER_HOST"); value && value[0]) out["DOCKER_HOST"] = value;
    return out;
}

Environment environment(const std::string& tool, const std::string& home, const Environment& user) {
    const auto slash = tool.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : tool.substr(0, slash);
    Environment out = user;
    out["PATH"] = folder + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    out["HOME"] = home;
    out["LANG"] = "en_US.UTF-8";
    return out;
}

} // namespace sweeply::ToolLocator
