#pragma once
// Icons of the desktop's icon theme, found and read by Sweeply itself. Qt's own look-up opens whatever the
// theme folders hold, a pipe or a device included, and on the thread that paints; here every index and
// picture goes through the checked opening, and a file refused is skipped. Used on the main thread only.
#include <QIcon>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sweeply {

class ThemeIcons {
  public:
    // `searchPaths` hold the themes' folders in order (as ~/.icons, $XDG_DATA_DIRS/icons), `theme` the
    // desktop's theme, `pixmapPaths` loose pictures looked at when no theme has the icon.
    ThemeIcons(std::vector<std::string> searchPaths, std::string theme, std::vector<std::string> pixmapPaths);

    // The one the app uses, made from Qt's own search paths and theme name, which it then takes from Qt so
    // that Qt reads no theme file itself. Called once, right after the application object is made.
    static void takeOverFromQt();
    static ThemeIcons& shared();

    // Null when no theme has the icon (or only files that were refused). Answers are kept per name.
    QIcon icon(const QString& name);
    // The files that make up the icon: every size of the first theme in the inheritance chain that has
    // one, else a loose picture. Bounded in number.
    std::vector<std::string> files(const std::string& name);

  private:
    struct Dir {
        std::string path; // below the theme's folder
        int size = 0;     // the side its pictures are drawn for
    };
    struct Theme {
        std::vector<std::string> roots; // the theme's folder in each search path that has it
        std::vector<Dir> dirs;
        std::vector<std::string> inherits;
    };
    const Theme& theme(const std::string& name);

    std::vector<std::string> searchPaths_, pixmapPaths_;
    std::string theme_;
    std::map<std::string, Theme> themes_;
    std::map<QString, QIcon> icons_;
};

} // namespace sweeply
