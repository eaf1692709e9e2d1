#include "Panes/Network/SpeedCard.hpp"

#include "Kit/ActionButton.hpp"
#include "Kit/Card.hpp"
#include "Kit/Theme.hpp"
#include "Panes/Network/SpeedCardTexts.hpp"
#include "Panes/PaneContext.hpp"
#include "Speed/SpeedTester.hpp"
#include "Kit/Tinted.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace sweeply {

namespace {

QLabel* plainLabel(QWidget* parent, QFont font = Fonts::body()) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void setSecondary(QLabel* label) {
    tint(label, QPalette::WindowText, Palette::textSecondary);
}

// The last day's download and upload rates, with the result nearest the pointer read out.
class SpeedChart : public QWidget {
  public:
    explicit SpeedChart(std::shared_ptr<SpeedTester> speed, QWidget* parent) : QWidget(parent), speed_(std::move(speed)) {
        setMouseTracking(true);
        setFixedHeight(150);
        setAccessibleName("Download and upload speed over the last 24 hours");
    }
    void clearHover() {
        hover_.reset();
        update();
    }

  protected:
    void mouseMoveEvent(QMouseEvent* e) override {
        hover_ = timeAt(e->position().x());
        update();
    }
    void leaveEvent(QEvent*) override {
        hover_.reset();
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& results = speed_->results();
        const QRectF plot = plotRect();
        double top = 1;
        for (const auto& r : results) top = std::max({top, r.down / 1e6, r.up / 1e6});
        top *= 1.15;
        // The y axis: its label and three grid lines.
        p.setFont(Fonts::caption());
        const QColor faint = Theme::shared().color(Palette::rowLine);
        const QColor secondary = Theme::shared().color(Palette::textSecondary);
        for (int i = 0; i <= 2; ++i) {
            double y = plot.bottom() - plot.height() * i / 2;
            p.setPen(faint);
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            p.setPen(secondary);
            // The axis label rides on the top value, so the two never overlap.
            p.drawText(QRectF(plot.right() + 4, y - 8, 64, 16), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::number(top * i / 2, 'f', 0) + (i == 2 ? " Mbps" : ""));
        }
        auto at = [&](const SpeedResult& r, double mbps) {
            return QPointF(xOf(r.at), plot.bottom() - plot.height() * std::clamp(mbps / top, 0.0, 1.0));
        };
        const QColor colours[2] = {Theme::shared().color(Palette::accent), Theme::shared().color(Palette::amber)};
        for (int way = 0; way < 2; ++way) {
            QPainterPath line;
            for (std::size_t i = 0; i < results.size(); ++i) {
                auto pt = at(results[i], (way == 0 ? results[i].down : results[i].up) / 1e6);
                i == 0 ? line.moveTo(pt) : line.lineTo(pt);
            }
            p.setPen(QPen(colours[way], 2));
            p.setBrush(Qt::NoBrush);
            p.drawPath(line);
            p.setBrush(colours[way]);
            for (const auto& r : results) p.drawEllipse(at(r, (way == 0 ? r.down : r.up) / 1e6), 2.5, 2.5);
        }
        if (auto picked = SpeedCardTexts::pick(results, hover_)) {
            const auto& r = results[*picked];
            const double x = xOf(r.at);
            p.setPen(QPen(faint, 1));
            p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            const QString first = QString::fromStdString(SpeedCardTexts::shortTime(r.at, speed_->calendar()));
            const QString second = QString::fromStdString(SpeedCardTexts::readout(r));
            QFont bold = Fonts::caption();
            bold.setWeight(QFont::DemiBold);
            const QFontMetrics fm(Fonts::caption()), fb(bold);
            const double w = std::max(fb.horizontalAdvance(first), fm.horizontalAdvance(second)) + 12;
            const double h = fb.height() + fm.height() + 2 + 12;
            QRectF box(std::clamp(x - w / 2, plot.left(), std::max(plot.left(), plot.right() - w)), plot.top(), w, h);
            p.setPen(QPen(Theme::shared().color(Palette::cardLine), 1));
            p.setBrush(Theme::shared().color(Palette::cardBG));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p.setPen(palette().color(QPalette::WindowText));
            p.setFont(bold);
            p.drawText(box.adjusted(6, 6, -6, -6), Qt::AlignLeft | Qt::AlignTop, first);
            p.setFont(Fonts::caption());
            p.drawText(box.adjusted(6, 6 + fb.height() + 2, -6, -6), Qt::AlignLeft | Qt::AlignTop, second);
        }
    }

  private:
    QRectF plotRect() const { return QRectF(0, 8, width() - 68, height() - 16); }
    Date end() const { return speed_->now(); }
    double xOf(Date at) const {
        const QRectF plot = plotRect();
        double ago = std::chrono::duration<double>(end() - at).count();
        return plot.right() - plot.width() * std::clamp(ago / SpeedTest::keep, 0.0, 1.0);
    }
    std::optional<Date> timeAt(double x) const {
        const QRectF plot = plotRect();
        if (plot.width() <= 0) return std::nullopt;
        double ago = (plot.right() - x) / plot.width() * SpeedTest::keep;
        return end() - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(ago));
    }

    std::shared_ptr<SpeedTester> speed_;
    std::optional<Date> hover_;
};

class SpeedCard : public QWidget {
  public:
    SpeedCard(const PaneContext& context, std::shared_ptr<SpeedTester> speed) : speed_(std::move(speed)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);

        auto* header = new QHBoxLayout;
        header->setSpacing(12);
        auto* title = plainLabel(this, Fonts::sectionTitle());
        title->setText("Speed test");
        uses_ = plainLabel(this, Fonts::caption());
        setSecondary(uses_);
        run_ = new ActionButton("Run test", {}, this);
        (void)context;
        run_->setBusyText(QString("Testing\u2026"));
        run_->setOnFill(true);
        run_->setAction([weak = std::weak_ptr<SpeedTester>(speed_)](ActionRunner::Finish finish) {
            auto speed = weak.lock();
            if (!speed) return finish(ActionOutcome::fail());
            if (speed->testing()) return finish(ActionOutcome::fail(SpeedCardTexts::alreadyRunning));
            speed->test(false);
            // The outcome is known when the tester stops testing.
            auto token = std::make_shared<Observers::Token>(0);
            *token = speed->observers().observe("testing", [weak, token, finish] {
                auto s = weak.lock();
                if (!s || s->testing()) return;
                s->observers().remove(*token);
                finish(s->status() ? ActionOutcome::fail() : ActionOutcome::done());
            });
        });
        header->addWidget(title);
        header->addStretch(1);
        header->addWidget(uses_);
        header->addWidget(run_);
        column->addLayout(header);

        figures_ = new QWidget(this);
        auto* row = new QHBoxLayout(figures_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(32);
        for (auto& stat : stats_) {
            auto* block = new QVBoxLayout;
            block->setSpacing(2);
            QFont big = Fonts::sectionTitle();
            big.setBold(true);
            stat.value = plainLabel(figures_, big);
            stat.label = plainLabel(figures_, Fonts::caption());
            setSecondary(stat.label);
            block->addWidget(stat.value);
            block->addWidget(stat.label);
            row->addLayout(block);
        }
        row->addStretch(1);
        column->addWidget(figures_);
        chart_ = new SpeedChart(speed_, this);
        column->addWidget(chart_);
        caption_ = plainLabel(this, Fonts::caption());
        setSecondary(caption_);
        column->addWidget(caption_);
        notTested_ = plainLabel(this);
        notTested_->setText(SpeedCardTexts::notTested);
        notTested_->setWordWrap(true);
        setSecondary(notTested_);
        column->addWidget(notTested_);
        status_ = plainLabel(this, Fonts::caption());
        status_->setWordWrap(true);
        column->addWidget(status_);

        for (const char* field : {"results", "testing", "status"})
            tokens_.push_back(speed_->observers().observe(field, [this] { redraw(); }));
        // Time alone moves the chart's day and ages the newest result out; nothing announces that,
        // so the card looks again now and then, but only while it can be seen.
        refresh_ = new QTimer(this);
        refresh_->setObjectName("speedCardRefresh");
        refresh_->setInterval(60'000);
        QObject::connect(refresh_, &QTimer::timeout, this, [this] { redraw(); });
        redraw();
    }
    ~SpeedCard() override {
        for (auto t : tokens_) speed_->observers().remove(t);
    }

  protected:
    void showEvent(QShowEvent*) override {
        redraw();
        refresh_->start();
    }
    void hideEvent(QHideEvent*) override {
        refresh_->stop();
        chart_->clearHover();
    }

  private:
    struct Stat {
        QLabel* value;
        QLabel* label;
    };

    void redraw() {
        uses_->setText(QString::fromStdString(SpeedCardTexts::usesText(speed_->lastFullBytes())));
        run_->setActive(speed_->testing());
        const auto fresh = speed_->fresh();
        figures_->setVisible(fresh.has_value());
        chart_->setVisible(fresh.has_value());
        caption_->setVisible(fresh.has_value());
        notTested_->setVisible(!fresh);
        notTested_->setText(SpeedCardTexts::emptyText(speed_->status().has_value()));
        if (fresh) {
            const auto texts = SpeedCardTexts::stats(*fresh);
            for (std::size_t i = 0; i < stats_.size(); ++i) {
                stats_[i].value->setText(QString::fromStdString(texts[i].first));
                stats_[i].label->setText(QString::fromStdString(texts[i].second));
            }
            caption_->setText(QString::fromStdString(SpeedCardTexts::caption(*fresh, speed_->calendar())));
        }
        chart_->update();
        status_->setVisible(speed_->status().has_value());
        if (speed_->status()) {
            status_->setText(QString::fromStdString(*speed_->status()));
            tint(status_, QPalette::WindowText, Palette::closeText);
        }
    }

    std::shared_ptr<SpeedTester> speed_;
    QLabel *uses_, *caption_, *notTested_, *status_;
    ActionButton* run_;
    QWidget* figures_;
    SpeedChart* chart_;
    std::array<Stat, 4> stats_{};
    std::vector<Observers::Token> tokens_;
    QTimer* refresh_;
};

} // namespace

QWidget* makeSpeedCard(const PaneContext& context, std::shared_ptr<SpeedTester> speed) {
    return card(new SpeedCard(context, std::move(speed)));
}

} // namespace sweeply
