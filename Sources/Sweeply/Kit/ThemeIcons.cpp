#include "Kit/ThemeIcons.hpp"

#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSize>
#include <QStringList>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>

#include "linux/OutsideFile.hpp"

namespace sweeply {

namespace {

// A theme with thousands of folders is no real one; nor is an icon in more sizes than this.
constexpr std::size_t maxDirs = 2000;
constexpr std::size_t maxFiles = 16;
constexpr std::size_t maxChain = 16;
constexpr std::size_t themeIndexLimit = 1 << 20;
constexpr const char* extensions[] = {".png", ".svg", ".xpm"};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::vector<std::string> list(std::string_view v) {
    std::vector<std::string> out;
    while (!v.empty()) {
        const auto comma = v.find(',');
        if (const auto item = trim(v.substr(0, comma)); !item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    return out;
}

// A theme or icon name stays a single name inside the theme's folders.
bool plainName(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

// Whether something is at `path`; what it is, the checked reading finds out.
bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> fromQt(const QStringList& paths) {
    std::vector<std::string> out;
    // Qt's own resources (":/icons") hold nothing of the desktop's.
    for (const auto& p : paths)
        if (p.startsWith(QLatin1Char('/'))) out.push_back(p.toStdString());
    return out;
}

std::optional<ThemeIcons>& sharedSlot() {
    static std::optional<ThemeIcons> icons;
    return icons;
}

} // namespace

ThemeIcons::ThemeIcons(std::vector<std::string> searchPaths, std::string theme,
                       std::vector<std::string> pixmapPaths)
    : searchPaths_(std::move(searchPaths)), pixmapPaths_(std::move(pixmapPaths)), theme_(std::move(theme)) {}

void ThemeIcons::takeOverFromQt() {
    auto pixmaps = fromQt(QIcon::fallbackSearchPaths());
    pixmaps.emplace_back("/usr/share/pixmaps");
    sharedSlot().emplace(fromQt(QIcon::themeSearchPaths()), QIcon::themeName().toStdString(),
                         std::move(pixmaps));
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
}

ThemeIcons& ThemeIcons::shared() {
    auto& icons = sharedSlot();
    if (!icons) takeOverFromQt();
    return *icons;
}

const ThemeIcons::Theme& ThemeIcons::theme(const std::string& name) {
    if (const auto it = themes_.find(name); it != themes_.end()) return it->second;
    Theme t;
    if (plainName(name)) {
        for (const auto& path : searchPaths_) {
            const auto root = path + "/" + name;
            struct stat st {};
            if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            t.roots.push_back(root);
            if (!t.dirs.empty() || !present(root + "/index.theme")) continue;
            const auto index = outside::read(root + "/index.theme", themeIndexLimit);
            if (!index) continue;
            // The index: the theme's folders in [Icon Theme], then a group per folder with its size.
            std::string group;
            std::map<std::string, Dir> dirs;
            std::vector<std::string> order;
            std::string_view text(*index);
            while (!text.empty()) {
                const auto nl = text.find('\n');
                const auto line = trim(text.substr(0, nl));
                text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
                if (line.empty() || line.front() == '#') continue;
                if (line.front() == '[' && line.back() == ']') {
                    group = std::string(line.substr(1, line.size() - 2));
                    continue;
                }
                const auto eq = line.find('=');
                if (eq == std::string_view::npos) continue;
                const auto key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
                if (group == "Icon Theme") {
                    if (key == "Inherits") t.inherits = list(value);
                    if (key == "Directories" || key == "ScaledDirectories")
                        for (auto& d : list(value))
                            if (order.size() < maxDirs && !dirs.contains(d)) {
                                dirs[d].path = d;
                                order.push_back(std::move(d));
                            }
                } else if (const auto d = dirs.find(group); d != dirs.end()) {
                    const int number = std::atoi(std::string(value).c_str());
                    if (key == "Size" && number > 0 && number <= 1024) d->second.size = number;
                }
            }
            for (const auto& d : order)
                if (dirs[d].size > 0 && d.find("..") == std::string::npos) t.dirs.push_back(dirs[d]);
        }
    }
    return themes_.emplace(name, std::move(t)).first->second;
}

std::vector<std::string> ThemeIcons::files(const std::string& name) {
    std::vector<std::string> out;
    if (!plainName(name)) return out;
    // The desktop's theme, what it inherits (breadth first), then the theme every other one falls back to.
    std::vector<std::string> chain{theme_};
    std::set<std::string> seen{theme_};
    for (std::size_t i = 0; i < chain.size() && chain.size() < maxChain; ++i)
        for (const auto& parent : theme(chain[i]).inherits)
            if (seen.insert(parent).second) chain.push_back(parent);
    if (seen.insert("hicolor").second) chain.push_back("hicolor");
    for (const auto& themeName : chain) {
        const auto& t = theme(themeName);
        for (const auto& d : t.dirs)
            for (const auto& root : t.roots)
                for (const char* ext : extensions)
                    if (const auto p = root + "/" + d.path + "/" + name + ext;
                        out.size() < maxFiles && present(p))
                        out.push_back(p);
        if (!out.empty()) return out;
    }
    for (const auto& folder : pixmapPaths_)
        for (const char* ext : extensions)
            if (const auto p = folder + "/" + name + ext; present(p)) return {p};
    return out;
}

QIcon ThemeIcons::icon(const QString& name) {
    if (const auto it = icons_.find(name); it != icons_.end()) return it->second;
    QIcon icon;
    const auto found = files(name.toStdString());
    // The folder's size, for pictures drawn to any size.
    std::map<std::string, int> sizes;
    for (const auto& [themeName, t] : themes_)
        for (const auto& d : t.dirs)
            for (const auto& root : t.roots) sizes[root + "/" + d.path] = d.size;
    for (const auto& file : found) {
        const auto bytes = outside::read(file, outside::iconLimit);
        if (!bytes) continue;
        QByteArray data = QByteArray::fromStdString(*bytes);
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        if (file.ends_with(".svg")) {
            const auto folder = file.substr(0, file.rfind('/'));
            const int side = sizes.contains(folder) ? sizes[folder] : 64;
            reader.setScaledSize(QSize(side, side));
        }
        if (const QImage image = reader.read(); !image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    icons_.emplace(name, icon);
    return icon;
}

} // namespace sweeply
