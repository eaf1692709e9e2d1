#pragma once
// The app's icon and the name the desktop knows it by: its desktop entry, icon and metadata are all
// installed under this id.
#include <QIcon>
#include <QImage>

namespace sweeply {

inline constexpr const char* desktopID = "com.marvond.sweeply";

// The picture drawn at the sizes desktops ask for: the brand mark on its light disc.
QIcon drawnAppIcon();
// The installed theme icon of that name, else the drawn one. The look-up reads the icon theme's folders.
QIcon appIcon();
// The drawn picture, `side` pixels square.
QImage appIconImage(int side);

} // namespace sweeply
