#include "Shell/DashboardWindow.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "Kit/Theme.hpp"
#include "Shell/DockPresence.hpp"

namespace sweeply {

DashboardWindow::DashboardWindow(std::function<QString()> status, QWidget* parent)
    : QWidget(parent), status_(std::move(status)), text_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Sweeply"));
    setMinimumSize(900, 600);
    resize(1180, 820);
    Theme::sweeplyLook(this);
    text_->setTextFormat(Qt::PlainText); // titles and paths from outside are data, never markup
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(text_);
    refresh();
}

void DashboardWindow::refresh() {
    if (status_) text_->setText(status_());
}

void DashboardWindow::present() {
    if (!placed_) {
        resize(1180, 820);
        placed_ = true;
    }
    refresh();
    show();
    raise();
    activateWindow();
}

void DashboardWindow::showEvent(QShowEvent* e) {
    DockPresence::shown();
    QWidget::showEvent(e);
}

void DashboardWindow::hideEvent(QHideEvent* e) {
    DockPresence::hidden();
    QWidget::hideEvent(e);
}

} // namespace sweeply
