#include "Network/ProjectRoot.hpp"

#include <array>

namespace sweeply {

namespace {

// Without its trailing slashes; a path of slashes only is "/".
std::string_view trimmed(std::string_view path) {
    if (path.empty()) return path;
    const auto last = path.find_last_not_of('/');
    if (last == std::string_view::npos) return "/";
    return path.substr(0, last + 1);
}

// Folders whose contents belong to the user's documents or to sandboxed apps, never to a project.
constexpr std::array<std::string_view, 6> privateFolders{"Desktop",
                                                         "Documents",
                                                         "Downloads",
                                                         "Library/Mobile Documents",
                                                         "Library/Containers",
                                                         "Library/Group Containers"};

constexpr std::array<std::string_view, 10> markers{".git",    "package.json",   "Cargo.toml", "Package.swift",
                                                   "go.mod",  "pyproject.toml", "Gemfile",    "composer.json",
                                                   "pom.xml", "build.gradle"};

} // namespace

std::string ProjectRoot::deletingLastComponent(std::string_view path) {
    const auto p = trimmed(path);
    if (p == "/") return "/";
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(trimmed(p.substr(0, slash)));
}

std::string ProjectRoot::lastComponent(std::string_view path) {
    const auto p = trimmed(path);
    if (p == "/") return "/";
    const auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::optional<std::string> ProjectRoot::name(std::string_view path, std::string_view home,
                                             const std::function<bool(const std::string&)>& exists) {
    const std::string homeSlash = std::string(home) + "/";
    for (const auto folder : privateFolders) {
        const std::string f = homeSlash + std::string(folder);
        if (path == f || path.starts_with(f + "/")) return std::nullopt;
    }

    std::string p(path);
    if (const auto cut = p.find("/node_modules/"); cut != std::string::npos) p.resize(cut);
    if (!p.starts_with(homeSlash)) return std::nullopt;

    while (true) {
        for (const auto marker : markers)
            if (exists(p + "/" + std::string(marker))) return lastComponent(p);
        p = deletingLastComponent(p);
        if (!p.starts_with(homeSlash)) return std::nullopt;
    }
}

} // namespace sweeply
