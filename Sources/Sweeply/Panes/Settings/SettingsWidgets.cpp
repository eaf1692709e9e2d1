#include "Panes/Settings/SettingsWidgets.hpp"

#include <QLabel>

#include "Kit/Tinted.hpp"

namespace sweeply {

QLabel* settingsText(const QString& s, Swatch color, const QFont& font) {
    auto* l = new QLabel(s);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    tint(l, QPalette::WindowText, color);
    return l;
}

} // namespace sweeply

namespace sweeply {

namespace {

class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(const QString& full) : full_(full) {
        setTextFormat(Qt::PlainText);
        setToolTip(full);
        setMinimumWidth(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setText(full);
    }
    QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }

  private:
    QString full_;
};

} // namespace

QLabel* elidedText(const QString& s, Swatch color) {
    auto* l = new ElidedLabel(s);
    l->setFont(Fonts::body());
    tint(l, QPalette::WindowText, color);
    return l;
}

} // namespace sweeply
