#include "Kit/Announce.hpp"

#include <QAccessible>
#include <QWidget>

#include "Kit/Toast.hpp"

namespace sweeply {

namespace {
std::function<void(const QString&)>& hook() {
    static std::function<void(const QString&)> h;
    return h;
}

// Carries the toaster on the window root it belongs to.
class ToasterSlot : public QObject {
  public:
    ToasterSlot(QWidget* root, std::shared_ptr<Toaster> t) : QObject(root), toaster(std::move(t)) {
        setObjectName(QStringLiteral("sweeplyToaster"));
    }
    std::shared_ptr<Toaster> toaster;
};
} // namespace

void announce(QWidget* source, const QString& text) {
    if (hook()) hook()(text);
    if (!source || !QAccessible::isActive()) return;
    // Qt 6.4 has no announcement event; an alert whose name is the text is what screen readers speak.
    const QString before = source->accessibleName();
    source->setAccessibleName(text);
    QAccessibleEvent event(source, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    source->setAccessibleName(before);
}

void setAnnouncementHook(std::function<void(const QString&)> h) { hook() = std::move(h); }

std::shared_ptr<Toaster> toasterOf(const QWidget* w) {
    for (const QWidget* at = w; at; at = at->parentWidget()) {
        for (auto* child : at->children())
            if (auto* slot = dynamic_cast<ToasterSlot*>(child)) return slot->toaster;
        if (at->isWindow()) break;
    }
    return Toaster::none();
}

void setToaster(QWidget* root, std::shared_ptr<Toaster> t) {
    for (auto* child : root->children())
        if (auto* slot = dynamic_cast<ToasterSlot*>(child)) {
            slot->toaster = std::move(t);
            return;
        }
    new ToasterSlot(root, std::move(t));
}

} // namespace sweeply
