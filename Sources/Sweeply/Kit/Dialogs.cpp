#include "Kit/Dialogs.hpp"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace sweeply {

int wholeTitleWidth(const QMessageBox& box) {
    const QString title = box.windowTitle();
    if (title.isEmpty()) return 0;
    // Title bars draw in a bold face of about the app's size; the rest is the bar's buttons (close, and
    // often minimise and maximise) and its margins.
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    constexpr int barButtonsAndMargins = 160;
    return QFontMetrics(font).horizontalAdvance(title) + barButtonsAndMargins;
}

void showWholeTitle(QMessageBox& box) {
    const int need = wholeTitleWidth(box);
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (need <= 0 || !grid) return;
    // A message box lays itself out anew as it shows; a spacer across its grid holds the width.
    grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace sweeply
