#include "Kit/Motion.hpp"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>

#include "Kit/Theme.hpp"

namespace sweeply::Motion {

int listMs(bool reduceMotion) {
    if (reduceMotion) return 0;
    // A spring of this response and damping settles to within 1 % in about 1.5 responses.
    return int(std::lround(0.25 * 1.5 * 1000));
}

namespace {

// Stands over the row with its picture while the row itself is see-through.
class Ghost : public QWidget {
  public:
    Ghost(QWidget* row, bool inserting)
        : QWidget(row->parentWidget()), row_(row), inserting_(inserting), picture_(row->grab()) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const QRect g = row->geometry();
        setGeometry(g.adjusted(0, -int(insertLift), 0, 0));
        auto* hide = new QGraphicsOpacityEffect(row);
        hide->setOpacity(0);
        row->setGraphicsEffect(hide);
        show();
        raise();
    }
    void setProgress(double t) {
        t_ = t;
        update();
    }
    std::function<void()> then;
    void finish() {
        if (done_) return;
        done_ = true;
        if (row_) {
            row_->setGraphicsEffect(nullptr);
            row_->setProperty("sweeplyGhost", QVariant());
        }
        hide();
        deleteLater();
        if (auto f = std::move(then)) f();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = picture_.deviceIndependentSize();
        const QPointF home(0, insertLift);
        if (inserting_) {
            p.setOpacity(t_);
            p.drawPixmap(home + QPointF(0, -insertLift * (1 - t_)), picture_);
        } else {
            p.setOpacity(1 - t_);
            const double scale = 1 - (1 - removeScale) * t_;
            p.translate(home + QPointF(size.width() / 2, size.height() / 2));
            p.scale(scale, scale);
            p.drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), picture_);
        }
    }

  private:
    QPointer<QWidget> row_;
    bool inserting_;
    QPixmap picture_;
    double t_ = 0;
    bool done_ = false;
};

void animate(QWidget* row, bool inserting, std::function<void()> done) {
    const int ms = listMs(Theme::shared().reduceMotion());
    if (!row || ms == 0 || !row->parentWidget() || !row->isVisible()) {
        if (done) done();
        return;
    }
    // A row still moving from an earlier change settles first, so its picture is the real row.
    constexpr const char* running = "sweeplyGhost";
    if (auto* earlier = dynamic_cast<Ghost*>(row->property(running).value<QObject*>())) earlier->finish();
    auto* ghost = new Ghost(row, inserting);
    row->setProperty(running, QVariant::fromValue<QObject*>(ghost));
    auto* anim = new QVariantAnimation(ghost);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(ms);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(anim, &QVariantAnimation::valueChanged, ghost,
                     [ghost](const QVariant& v) { ghost->setProgress(v.toDouble()); });
    ghost->then = std::move(done);
    QObject::connect(anim, &QVariantAnimation::finished, ghost, [ghost] { ghost->finish(); });
    anim->start();
}

} // namespace

void rowIn(QWidget* row) { animate(row, true, nullptr); }
void rowOut(QWidget* row, std::function<void()> done) { animate(row, false, std::move(done)); }

} // namespace sweeply::Motion
