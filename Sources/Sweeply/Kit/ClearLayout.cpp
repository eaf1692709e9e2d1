#include "Kit/ClearLayout.hpp"

#include <QLayout>
#include <QWidget>

namespace sweeply {

void clearLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (auto* sub = item->layout()) clearLayout(sub);
        delete item;
    }
}

} // namespace sweeply
