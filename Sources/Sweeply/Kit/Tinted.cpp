#include "Kit/Tinted.hpp"

#include <QPointer>
#include <QWidget>

namespace sweeply {

void tint(QWidget* w, QPalette::ColorRole role, Swatch s) {
    auto apply = [w, role, s] {
        QPalette p = w->palette();
        p.setColor(role, Theme::shared().color(s));
        w->setPalette(p);
    };
    apply();
    auto& obs = Theme::shared().observers();
    const auto token = obs.observe("scheme", [guard = QPointer<QWidget>(w), role, s] {
        if (!guard) return;
        QPalette p = guard->palette();
        p.setColor(role, Theme::shared().color(s));
        guard->setPalette(p);
    });
    QObject::connect(w, &QObject::destroyed, [token] { Theme::shared().observers().remove(token); });
}

} // namespace sweeply
