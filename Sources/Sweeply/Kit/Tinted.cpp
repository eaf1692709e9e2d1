#include "Kit/Tinted.hpp"

#include <QObject>
#include <QWidget>
#include <map>

namespace sweeply {

namespace {

// Holds a widget's tinted roles and one scheme observer for all of them, so tinting the same widget
// again replaces the colour instead of stacking observers that fight on the next switch.
class TintKeeper : public QObject {
  public:
    explicit TintKeeper(QWidget* w) : QObject(w), widget_(w) {
        setObjectName(QStringLiteral("sweeplyTints"));
        token_ = Theme::shared().observers().observe("scheme", [this] { apply(); });
    }
    ~TintKeeper() override { Theme::shared().observers().remove(token_); }

    void set(QPalette::ColorRole role, Swatch s) {
        roles_[role] = s;
        apply();
    }

  private:
    void apply() {
        QPalette p = widget_->palette();
        for (const auto& [role, s] : roles_) p.setColor(role, Theme::shared().color(s));
        widget_->setPalette(p);
    }

    QWidget* widget_;
    std::map<QPalette::ColorRole, Swatch> roles_;
    Observers::Token token_{};
};

} // namespace

void tint(QWidget* w, QPalette::ColorRole role, Swatch s) {
    auto* found = w->findChild<QObject*>(QStringLiteral("sweeplyTints"), Qt::FindDirectChildrenOnly);
    auto* keeper = found ? static_cast<TintKeeper*>(found) : new TintKeeper(w);
    keeper->set(role, s);
}

} // namespace sweeply
