#include "Kit/Theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QDBusConnection>
#include <QSettings>
#include <QStandardPaths>
#include <QToolTip>
#include <QWidget>
#include <vector>

#include "Kit/ButtonStyle.hpp"
#include "Kit/DesktopAppearance.hpp"
#include "Kit/EnterKey.hpp"

namespace sweeply {

Scheme resolveScheme(Appearance setting, std::optional<Scheme> desktop) {
    switch (setting) {
    case Appearance::light: return Scheme::light;
    case Appearance::dark: return Scheme::dark;
    case Appearance::system: break;
    }
    return desktop.value_or(Scheme::light);
}

QColor colorOf(Swatch s, Scheme scheme) {
    const std::uint32_t v = scheme == Scheme::dark ? s.dark : s.light;
    return QColor::fromRgb(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}

Scheme opposite(Scheme s) { return s == Scheme::dark ? Scheme::light : Scheme::dark; }

QColor tabShadow(Scheme scheme) {
    QColor c(Qt::black);
    c.setAlphaF(scheme == Scheme::dark ? 0.45f : 0.12f);
    return c;
}

ToneColors toneColors(Tone tone) {
    switch (tone) {
    case Tone::close: return {Palette::closeText, Palette::closeChip};
    case Tone::keep: return {Palette::keepText, Palette::keepChip};
    case Tone::neutral: break;
    }
    return {Palette::textSecondary, Palette::neutralChip};
}

namespace Fonts {
namespace {
QFont sized(int px, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}
} // namespace
QFont pageTitle() { return sized(28, QFont::Bold); }
QFont sectionTitle() { return sized(18, QFont::Bold); }
QFont capsLabel() { return sized(11, QFont::DemiBold); }
QFont count() {
    QFont f = sized(12, QFont::Normal);
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}
QFont body() { return sized(13, QFont::Normal); }
QFont caption() { return sized(10, QFont::Normal); }
QFont callout() { return sized(12, QFont::Normal); }
} // namespace Fonts

Theme& Theme::shared() {
    static Theme theme;
    return theme;
}

void Theme::setAppearance(Appearance a) {
    appearance_ = a;
    update();
}

void Theme::setDesktopScheme(std::optional<Scheme> s) {
    desktop_ = s;
    update();
}

void Theme::setDesktopPreference(std::optional<Scheme> s) {
    preference_ = s;
    update();
}

void Theme::setReduceMotion(std::optional<bool> on) {
    ownReduceMotion_ = on;
    update();
}

void Theme::setDesktopAnimations(std::optional<bool> on) {
    desktopAnimations_ = on;
    update();
}

void Theme::update() {
    observers_.set(scheme_, resolveScheme(appearance_, preference_ ? preference_ : desktop_), "scheme");
    const bool still = ownReduceMotion_.value_or(desktopAnimations_ ? !*desktopAnimations_ : false);
    observers_.set(reduceMotion_, still, "reduceMotion");
}

namespace {

// The desktop's own palette tells its scheme (Qt 6.4 has no colour-scheme hint): light text on a
// darker window means dark.
std::optional<Scheme> desktopScheme() {
    const QPalette p = QGuiApplication::palette();
    const int window = p.color(QPalette::Window).lightness();
    const int text = p.color(QPalette::WindowText).lightness();
    if (window == text) return std::nullopt;
    return text > window ? Scheme::dark : Scheme::light;
}

std::vector<QPointer<QWidget>>& roots() {
    static std::vector<QPointer<QWidget>> list;
    return list;
}

QPalette lookPalette(const Theme& t) {
    QPalette p;
    const auto set = [&](QPalette::ColorRole role, Swatch s) { p.setColor(role, t.color(s)); };
    set(QPalette::Window, Palette::page);
    set(QPalette::WindowText, Palette::text);
    set(QPalette::Base, Palette::cardBG);
    set(QPalette::AlternateBase, Palette::page);
    set(QPalette::Text, Palette::text);
    set(QPalette::Button, Palette::cardBG);
    set(QPalette::ButtonText, Palette::text);
    set(QPalette::BrightText, Palette::onPrimary);
    set(QPalette::Highlight, Palette::switchTint);
    set(QPalette::HighlightedText, Palette::onPrimary);
    set(QPalette::Link, Palette::switchTint);
    set(QPalette::LinkVisited, Palette::switchTint);
    set(QPalette::PlaceholderText, Palette::textSecondary);
    set(QPalette::ToolTipBase, Palette::tabSelected);
    set(QPalette::ToolTipText, Palette::text);
    set(QPalette::Light, Palette::cardBG);
    set(QPalette::Midlight, Palette::rowLine);
    set(QPalette::Mid, Palette::controlLine);
    set(QPalette::Dark, Palette::controlLine);
    set(QPalette::Shadow, Palette::controlLine);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, t.color(Palette::textSecondary));
    return p;
}

void restyle(QWidget* root) {
    root->setPalette(lookPalette(Theme::shared()));
    root->update();
    for (auto* w : root->findChildren<QWidget*>()) w->update();
}

constexpr const char* followsProperty = "sweeplyFollowsScheme";

// Every other window (message and file dialogs, menus, drop-down lists) in the app's colours: they
// would otherwise keep the desktop's light palette under text drawn for the current scheme.
void followScheme(QWidget* w) {
    w->setPalette(lookPalette(Theme::shared()));
    w->setProperty(followsProperty, true);
}

void recolourWindows() {
    QToolTip::setPalette(lookPalette(Theme::shared()));
    for (auto* w : QApplication::topLevelWidgets())
        if (w->property(followsProperty).toBool()) w->setPalette(lookPalette(Theme::shared()));
}

// A widget measured before it is placed in a layout is polished while it has no parent and takes the
// look of a window then. Inside another window it takes that one's colours instead, and so every later
// switch of scheme: the colours it was given stay only where something set them otherwise since.
void unfollowScheme(QWidget* w) {
    w->setProperty(followsProperty, QVariant());
    const QPalette look = lookPalette(Theme::shared());
    const QPalette given = w->palette();
    QPalette own;
    bool any = false;
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            if (role == QPalette::NoRole || given.brush(group, role) == look.brush(group, role)) continue;
            own.setBrush(group, role, given.brush(group, role));
            any = true;
        }
    w->setPalette(any ? own : QPalette());
}

// Re-reads the desktop's scheme when it announces a change of theme or palette, and gives each new
// window without a palette of its own the app's.
class DesktopWatch : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == qApp && (e->type() == QEvent::ApplicationPaletteChange || e->type() == QEvent::ThemeChange))
            Theme::shared().setDesktopScheme(desktopScheme());
        if (e->type() == QEvent::Polish && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (w->isWindow() && !w->testAttribute(Qt::WA_SetPalette)) followScheme(w);
        }
        if (e->type() == QEvent::ParentChange && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (!w->isWindow() && w->property(followsProperty).toBool()) unfollowScheme(w);
        }
        return false;
    }
};

} // namespace

void Theme::install(QApplication& app) {
    static bool done = false;
    if (done) return;
    done = true;
    auto& theme = shared();
    theme.setDesktopScheme(desktopScheme());
    QSettings settings;
    const auto appearance = settings.value(QStringLiteral("appearance")).toString();
    if (appearance == QLatin1String("light")) theme.setAppearance(Appearance::light);
    if (appearance == QLatin1String("dark")) theme.setAppearance(Appearance::dark);
    if (settings.contains(QStringLiteral("reduceMotion")))
        theme.setReduceMotion(settings.value(QStringLiteral("reduceMotion")).toBool());
    QApplication::setStyle(new SweeplyStyle);
    installEnterClicks(app); // the buttons' keys come with their looks
    app.installEventFilter(new DesktopWatch(&app));
    QToolTip::setPalette(lookPalette(theme));
    static const auto windows = theme.observers().observe("scheme", [] { recolourWindows(); });
    (void)windows;
}

void Theme::followDesktop(QApplication& app) {
    static bool done = false;
    if (done) return;
    done = true;
    followDesktop(&app, QDBusConnection::sessionBus(), QStandardPaths::findExecutable(QStringLiteral("gsettings")));
}

DesktopAppearance* Theme::followDesktop(QObject* owner, const QDBusConnection& bus, const QString& gsettings) {
    auto* desktop = new DesktopAppearance(bus, gsettings,
                                          [](const DesktopLook& look) {
                                              auto& theme = shared();
                                              theme.setOverlayScrolling(look.overlayScrolling);
                                              theme.setDesktopAnimations(look.animations);
                                              theme.setDesktopPreference(look.scheme());
                                          },
                                          owner);
    desktop->start();
    return desktop;
}

void Theme::sweeplyLook(QWidget* root) {
    if (!root) return;
    static const auto watching = shared().observers().observe("scheme", [] {
        auto& list = roots();
        std::erase_if(list, [](const QPointer<QWidget>& w) { return w.isNull(); });
        for (const auto& w : list) restyle(w);
    });
    (void)watching;
    auto& list = roots();
    std::erase_if(list, [](const QPointer<QWidget>& w) { return w.isNull(); });
    if (std::find(list.begin(), list.end(), QPointer<QWidget>(root)) == list.end()) list.emplace_back(root);
    root->setAutoFillBackground(true);
    root->setFont(Fonts::body());
    restyle(root);
}

} // namespace sweeply
