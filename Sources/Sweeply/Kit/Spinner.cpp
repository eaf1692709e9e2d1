#include "Kit/Spinner.hpp"

#include <QDateTime>
#include <QPainter>
#include <QTimer>
#include <cmath>

namespace sweeply {

void paintSpinner(QPainter& p, const QRectF& box, const QColor& color, double turn, double lineWidth) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height()) - lineWidth;
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    p.translate(r.center());
    p.rotate(turn * 360);
    p.translate(-r.center());
    p.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt angles run counter-clockwise in 1/16 degree; the arc runs clockwise from the top.
    p.drawArc(r, 90 * 16, -270 * 16);
    p.restore();
}

double spinnerTurn() {
    const auto ms = QDateTime::currentMSecsSinceEpoch();
    return double(ms % 1000) / 1000.0;
}

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), side_(side), frame_(new QTimer(this)) {
    setFixedSize(side, side);
    frame_->setInterval(16);
    connect(frame_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::setScheme(std::optional<Scheme> s) {
    scheme_ = s;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto scheme = scheme_.value_or(Theme::shared().scheme());
    paintSpinner(p, QRectF(rect()).adjusted(1, 1, -1, -1), colorOf(Palette::text, scheme), spinnerTurn());
}

void Spinner::showEvent(QShowEvent* e) {
    frame_->start();
    QWidget::showEvent(e);
}

void Spinner::hideEvent(QHideEvent* e) {
    frame_->stop();
    QWidget::hideEvent(e);
}

} // namespace sweeply
