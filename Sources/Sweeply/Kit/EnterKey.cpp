#include "Kit/EnterKey.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPushButton>
#include <QRadioButton>

namespace sweeply {

namespace {

class EnterFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        if (!enterClicks(o, *key)) return false;
        // A held key repeats nothing: one press, one click, as with Space.
        if (!key->isAutoRepeat()) static_cast<QAbstractButton*>(o)->click();
        return true;
    }
};

} // namespace

bool enterClicks(const QObject* receiver, const QKeyEvent& key) {
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) return false;
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    const auto* button = qobject_cast<const QAbstractButton*>(receiver);
    if (!button || qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) return false;
    if (!button->hasFocus() || !button->isVisible() || !button->isEnabled()) return false;
    // In a dialog Return belongs to Qt: an auto-default button clicks itself, the others leave it to the
    // dialog's default button, as a sheet may ask ("Return always means Done").
    if (qobject_cast<const QDialog*>(button->window())) return false;
    if (const auto* push = qobject_cast<const QPushButton*>(button); push && (push->autoDefault() || push->isDefault()))
        return false;
    return true;
}

void installEnterClicks(QApplication& app) {
    static bool done = false;
    if (done) return;
    done = true;
    app.installEventFilter(new EnterFilter(&app));
}

} // namespace sweeply
