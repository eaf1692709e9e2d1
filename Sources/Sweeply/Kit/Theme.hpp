#pragma once
// The app's design system: the named colours in their light and dark values, the four fonts, the
// chip tones and the switches (appearance, reduce motion) that every view reads through `Theme`.
#include <cstdint>
#include <optional>

#include <QColor>
#include <QFont>

#include "Base/Observers.hpp"

class QWidget;
class QApplication;
class QDBusConnection;
class QObject;
class QString;

namespace sweeply {

class DesktopAppearance;

// One colour as 0xRRGGBB for the light appearance, then for the dark one.
struct Swatch {
    std::uint32_t light = 0;
    std::uint32_t dark = 0;
    bool operator==(const Swatch&) const = default;
};

enum class Scheme { light, dark };

// The app setting: follow the desktop or force one scheme.
enum class Appearance { system, light, dark };

// An unknown desktop scheme counts as light.
Scheme resolveScheme(Appearance setting, std::optional<Scheme> desktop);
QColor colorOf(Swatch, Scheme);
Scheme opposite(Scheme);

namespace Palette {
inline constexpr Swatch text{0x0F1716, 0xF3F4F2};
inline constexpr Swatch textSecondary{0x56605E, 0xA9B5B2};
inline constexpr Swatch iconSecondary{0x3E4846, 0xC3CCC9};
inline constexpr Swatch page{0xF6F7F5, 0x0E1413};
inline constexpr Swatch sidebarBG{0xECEFEC, 0x121A19};
inline constexpr Swatch sidebarLine{0xD9DEDA, 0x24302E};
inline constexpr Swatch cardBG{0xFFFFFF, 0x172120};
inline constexpr Swatch cardLine{0xE1E4E0, 0x24302E};
inline constexpr Swatch rowLine{0xEEF0EE, 0x1E2927};
inline constexpr Swatch track{0xE8EBE8, 0x24302E};
inline constexpr Swatch tabSelected{0xFFFFFF, 0x24302E};
// tabShadow is black with a scheme-dependent opacity: see tabShadow().
inline constexpr Swatch neutralChip{0xF0F2F0, 0x1E2927};
inline constexpr Swatch controlLine{0xCFD5D2, 0x3A4744};
inline constexpr Swatch primaryFill{0x0F1716, 0xF3F4F2};
inline constexpr Swatch onPrimary{0xFFFFFF, 0x0F1716};
inline constexpr Swatch onPrimarySecondary{0xA9B5B2, 0x3E4846};
inline constexpr Swatch accent{0x0B6B63, 0x5FE0CC};
inline constexpr Swatch selectedAccent{0x5FE0CC, 0x0B6B63};
inline constexpr Swatch switchTint{0x0B6B63, 0x2BA898};
inline constexpr Swatch keepChip{0xE0F3EF, 0x154B44};
inline constexpr Swatch keepText{0x0B6B63, 0x5FE0CC};
inline constexpr Swatch closeChip{0xFDF0DC, 0x3A2A10};
inline constexpr Swatch closeText{0x8A4200, 0xF5C26B};
inline constexpr Swatch amber{0xF5A524, 0xF5A524};
inline constexpr Swatch onAmber{0x0F1716, 0x0F1716};
inline constexpr Swatch error{0xA3361B, 0xFF8A70};
} // namespace Palette

QColor tabShadow(Scheme);

enum class Tone { close, keep, neutral };
struct ToneColors {
    Swatch foreground;
    Swatch background;
};
ToneColors toneColors(Tone);

// Sizes are logical pixels, so a 28-point title is as large as on a 1× desktop screen.
namespace Fonts {
QFont pageTitle();
QFont sectionTitle();
QFont capsLabel();
QFont count();
QFont body(); // the surrounding text
QFont caption();
QFont callout();
} // namespace Fonts

// The current scheme and motion switch; main thread only. Observed fields: "scheme", "reduceMotion".
class Theme {
  public:
    static Theme& shared();

    Scheme scheme() const { return scheme_; }
    QColor color(Swatch s) const { return colorOf(s, scheme_); }
    QColor shadow() const { return tabShadow(scheme_); }

    Appearance appearance() const { return appearance_; }
    void setAppearance(Appearance);
    // The scheme the desktop's palette suggests.
    void setDesktopScheme(std::optional<Scheme>);
    // The scheme the desktop's settings state; when present it wins over the palette's.
    void setDesktopPreference(std::optional<Scheme>);
    // No animation anywhere while on (the spinner and the scroll thumb excepted).
    bool reduceMotion() const { return reduceMotion_; }
    // The app's own switch, which wins over the desktop's; absent follows the desktop.
    void setReduceMotion(std::optional<bool>);
    // The desktop's animations switch; off means reduce motion unless the app's own switch says otherwise.
    void setDesktopAnimations(std::optional<bool>);
    // The desktop's overlay scroll bars; false asks for scroll bars shown at all times.
    std::optional<bool> overlayScrolling() const { return overlayScrolling_; }
    void setOverlayScrolling(std::optional<bool> v) { overlayScrolling_ = v; }

    Observers& observers() { return observers_; }

    // Once per process: the app style (button looks), the desktop scheme and its changes, the
    // appearance and reduce-motion settings; open windows recolour whenever the scheme changes.
    static void install(QApplication&);
    // From now on follows the desktop's appearance settings on the session bus (the portal, else
    // GNOME's settings); the app's own settings keep winning.
    static void followDesktop(QApplication&);
    // The same on a given bus with a given gsettings tool (empty: none), owned by `owner`.
    static DesktopAppearance* followDesktop(QObject* owner, const QDBusConnection& bus, const QString& gsettings);
    // The app-wide look of one window root: palette, tint and text colours; kept up to date.
    static void sweeplyLook(QWidget* root);

  private:
    Theme() = default;
    void update();

    Appearance appearance_ = Appearance::system;
    std::optional<Scheme> desktop_, preference_;
    Scheme scheme_ = Scheme::light;
    bool reduceMotion_ = false;
    std::optional<bool> ownReduceMotion_, desktopAnimations_, overlayScrolling_;
    Observers observers_;
};

} // namespace sweeply
