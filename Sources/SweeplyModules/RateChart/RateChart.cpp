// The Network pane's traffic chart on Qt Charts, loaded by the app when the chart is first built.
#include "Modules/RateChartApi.hpp"

#include <QChart>
#include <QChartView>
#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLineSeries>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <utility>

namespace sweeply {
namespace {

// Two lines scaled to the highest value, with the hovered point's figures drawn over them. The mouse is
// the outer widget's, so the chart itself never scrolls or zooms.
class RateChartView : public QChartView {
  public:
    RateChartView(std::size_t capacity, std::function<RateChartLook()> look)
        : QChartView(new QChart), look_(std::move(look)) {
        setRenderHint(QPainter::Antialiasing);
        setFrameShape(QFrame::NoFrame);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setStyleSheet(QStringLiteral("background: transparent"));
        auto* c = chart();
        c->legend()->hide();
        c->setBackgroundVisible(false);
        c->setBackgroundRoundness(0);
        c->setMargins({});
        c->layout()->setContentsMargins(0, 0, 0, 0);
        c->setAnimationOptions(QChart::NoAnimation);
        x_ = new QValueAxis;
        y_ = new QValueAxis;
        x_->setRange(0, double(capacity - 1));
        for (auto* axis : {x_, y_}) {
            axis->setVisible(false);
            axis->setGridLineVisible(false);
        }
        c->addAxis(x_, Qt::AlignBottom);
        c->addAxis(y_, Qt::AlignLeft);
        for (auto* series : {down_, up_}) {
            c->addSeries(series);
            series->attachAxis(x_);
            series->attachAxis(y_);
        }
    }
    void set(const std::vector<RateChartPoint>& pts) {
        const RateChartLook look = look_();
        // A reading the scale cannot hold (not a number, endless, below zero) draws as no traffic.
        const auto drawable = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
        double top = 1;
        QList<QPointF> down, up;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            down.append({double(i), drawable(pts[i].down)});
            up.append({double(i), drawable(pts[i].up)});
            top = std::max({top, down.back().y(), up.back().y()});
        }
        // One point makes no line: until the second arrives it holds across the chart, so the first
        // rate shown above is drawn too.
        if (pts.size() == 1) {
            down.append({x_->max(), down.front().y()});
            up.append({x_->max(), up.front().y()});
        }
        // A little headroom so the highest point's line is not cut in half at the top edge.
        y_->setRange(0, top * 1.04);
        down_->setPen(QPen(look.down, 1.5));
        up_->setPen(QPen(look.up, 1.5));
        down_->replace(down);
        up_->replace(up);
    }
    void setHover(std::optional<std::size_t> index, QString text) {
        hover_ = index;
        hoverText_ = std::move(text);
        viewport()->update();
    }

  protected:
    void drawForeground(QPainter* p, const QRectF& rect) override {
        QChartView::drawForeground(p, rect);
        if (!hover_) return;
        const RateChartLook look = look_();
        const QRectF area = chart()->plotArea();
        const double x = chart()->mapToPosition(QPointF(double(*hover_), 0), down_).x();
        p->save();
        p->setPen(QPen(look.hoverLine, 1));
        p->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p->setFont(look.font);
        QRectF box = QFontMetricsF(p->font()).boundingRect(hoverText_).adjusted(-6, -3, 6, 3);
        box.moveTo(std::min(x + 6, area.right() - box.width() - 1), area.top() + 1);
        p->setPen(look.boxLine);
        p->setBrush(look.boxFill);
        p->drawRoundedRect(box, 6, 6);
        p->setPen(look.boxText);
        p->drawText(box, Qt::AlignCenter, hoverText_);
        p->restore();
    }

  private:
    std::function<RateChartLook()> look_;
    QValueAxis* x_;
    QValueAxis* y_;
    QLineSeries* down_ = new QLineSeries;
    QLineSeries* up_ = new QLineSeries;
    std::optional<std::size_t> hover_;
    QString hoverText_;
};

QWidget* make(std::size_t capacity, std::function<RateChartLook()> look) {
    return new RateChartView(capacity, std::move(look));
}

void set(QWidget* chart, const std::vector<RateChartPoint>& points) {
    static_cast<RateChartView*>(chart)->set(points);
}

void setHover(QWidget* chart, std::optional<std::size_t> index, const QString& text) {
    static_cast<RateChartView*>(chart)->setHover(index, text);
}

const RateChartApi api{&make, &set, &setHover};

} // namespace
} // namespace sweeply

extern "C" __attribute__((visibility("default"))) const sweeply::RateChartApi* sweeply_rate_chart() {
    return &sweeply::api;
}
