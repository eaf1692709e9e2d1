#pragma once
// Reads a list's rows out through their accessible cells, as a screen reader on the desktop's
// accessibility bridge does: the cells' interfaces are made and kept by the list's own accessible
// table, so rows read before a change are asked about again after it.
#include <QAbstractItemView>
#include <QAccessible>
#include <QPointer>
#include <QStringList>

namespace sweeply::test {

class ScreenReader {
  public:
    ScreenReader() { QAccessible::setActive(true); } // where the platform has a bridge
    ~ScreenReader() { QAccessible::setActive(false); }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    void watch(QAbstractItemView* list) { list_ = list; }
    // The first column's cells as the reader hears them.
    QStringList rows() const {
        QStringList out;
        if (!list_) return out;
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list_.data());
        QAccessibleTableInterface* table = view ? view->tableInterface() : nullptr;
        if (!table) return out;
        for (int r = 0; r < table->rowCount(); ++r)
            if (QAccessibleInterface* cell = table->cellAt(r, 0)) out << cell->text(QAccessible::Name);
        return out;
    }

  private:
    QPointer<QAbstractItemView> list_;
};

} // namespace sweeply::test
