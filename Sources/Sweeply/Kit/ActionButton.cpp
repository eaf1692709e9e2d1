#include "Kit/ActionButton.hpp"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <array>

#include "Kit/Announce.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Spinner.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/Toast.hpp"
#include "Kit/Tinted.hpp"

namespace sweeply {

namespace {
constexpr int iconSide = 13, statusSpacing = 6;
} // namespace

// The platform button with four faces laid over each other; it keeps the size of the largest.
class ActionButton::Faces : public QPushButton {
  public:
    explicit Faces(QString label, QWidget* parent) : QPushButton(parent), label_(std::move(label)) {
        setAccessibleName(label_);
        frame_ = new QTimer(this);
        frame_->setInterval(16);
        connect(frame_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        fade_ = new QVariantAnimation(this);
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        fade_->setDuration(150);
        fade_->setEasingCurve(QEasingCurve::OutCubic);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            mix_ = v.toDouble();
            update();
        });
    }

    std::optional<QString> busy;
    bool onFill = false;

    void show(ActionPhase phase) {
        if (phase == shown_) return;
        from_ = shown_;
        shown_ = phase;
        if (Theme::shared().reduceMotion()) {
            fade_->stop();
            mix_ = 1;
        } else {
            mix_ = 0;
            fade_->start();
        }
        if (phase == ActionPhase::running)
            frame_->start();
        else
            frame_->stop();
        setAccessibleDescription(!busy && phase == ActionPhase::running ? QStringLiteral("Working") : QString());
        update();
    }
    ActionPhase shown() const { return shown_; }

    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        int w = fm.horizontalAdvance(label_);
        for (auto phase : {ActionPhase::running, ActionPhase::done, ActionPhase::failed})
            w = std::max(w, statusWidth(phase, fm));
        QStyleOptionButton opt;
        initStyleOption(&opt);
        return style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(w, std::max(fm.height(), iconSide)), this);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        opt.text.clear();
        p.drawControl(QStyle::CE_PushButton, opt);
        const double opacity =
            buttonOpacity(buttonKind(this), isEnabled(), isDown());
        p.setOpacity(opacity);
        if (mix_ < 1) {
            p.setOpacity(opacity * (1 - mix_));
            face(p, from_);
        }
        p.setOpacity(opacity * mix_);
        face(p, shown_);
    }

  private:
    QString statusText(ActionPhase phase) const {
        if (!busy) return {};
        switch (phase) {
        case ActionPhase::running: return *busy;
        case ActionPhase::done: return QStringLiteral("Done");
        case ActionPhase::failed: return QStringLiteral("Failed");
        case ActionPhase::idle: break;
        }
        return {};
    }
    int statusWidth(ActionPhase phase, const QFontMetrics& fm) const {
        const QString t = statusText(phase);
        return iconSide + (t.isEmpty() ? 0 : statusSpacing + fm.horizontalAdvance(t));
    }
    QColor foreground() const {
        return Theme::shared().color(buttonKind(this) == ButtonKind::primary ? Palette::onPrimary : Palette::text);
    }
    void face(QPainter& p, ActionPhase phase) {
        const QFontMetrics fm(font());
        p.setFont(font());
        if (phase == ActionPhase::idle) {
            p.setPen(foreground());
            p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
            return;
        }
        const Scheme scheme = onFill ? opposite(Theme::shared().scheme()) : Theme::shared().scheme();
        const int w = statusWidth(phase, fm);
        const double x = (width() - w) / 2.0;
        const QRectF icon(x, (height() - iconSide) / 2.0, iconSide, iconSide);
        if (phase == ActionPhase::running)
            paintSpinner(p, icon, colorOf(Palette::text, scheme), spinnerTurn());
        else if (phase == ActionPhase::done)
            paintSymbol(p, icon, "checkmark", colorOf(Palette::keepText, scheme));
        else
            paintSymbol(p, icon, "exclamationmark.triangle.fill", colorOf(Palette::closeText, scheme));
        const QString t = statusText(phase);
        if (t.isEmpty()) return;
        p.setPen(foreground());
        p.drawText(QRectF(icon.right() + statusSpacing, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, t);
    }

    QString label_;
    ActionPhase shown_ = ActionPhase::idle;
    ActionPhase from_ = ActionPhase::idle;
    double mix_ = 1;
    QTimer* frame_;
    QVariantAnimation* fade_;
};

ActionButton::ActionButton(QString label, ActionRunner::Work action, QWidget* parent,
                           std::shared_ptr<ActionRunner> runner)
    : QWidget(parent), button_(new Faces(std::move(label), this)), inline_(new QLabel(this)),
      runner_(runner ? std::move(runner) : ActionRunner::create()), action_(std::move(action)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(button_, 0, Qt::AlignLeft);
    layout->addWidget(inline_);
    inline_->setTextFormat(Qt::PlainText); // messages may carry names from outside
    inline_->setWordWrap(true);
    inline_->setFont(Fonts::caption());
    inline_->hide();
    connect(button_, &QPushButton::clicked, this, [this] { press(); });
    phaseToken_ = runner_->observers().observe("phase", [this] { phaseChanged(); });
    inlineToken_ = runner_->observers().observe("inline", [this] { inlineChanged(); });
    themeToken_ = Theme::shared().observers().observe("scheme", [this] { inlineChanged(); });
    phaseChanged();
}

QPushButton* ActionButton::button() const { return button_; }

ActionButton::~ActionButton() {
    // The runner may outlive the button: it must not call back into it.
    runner_->observers().remove(phaseToken_);
    runner_->observers().remove(inlineToken_);
    Theme::shared().observers().remove(themeToken_);
}

void ActionButton::setBusyText(std::optional<QString> busy) {
    button_->busy = std::move(busy);
    button_->setAccessibleDescription(!button_->busy && shownPhase() == ActionPhase::running ? QStringLiteral("Working")
                                                                                          : QString());
    button_->updateGeometry();
    button_->update();
}

void ActionButton::setOnFill(bool on) {
    button_->onFill = on;
    button_->update();
}

void ActionButton::setActive(bool active) {
    active_ = active;
    phaseChanged();
}

void ActionButton::setAction(ActionRunner::Work action) { action_ = std::move(action); }

ActionPhase ActionButton::shownPhase() const {
    if (runner_->phase() != ActionPhase::idle) return runner_->phase();
    return active_ ? ActionPhase::running : ActionPhase::idle;
}

QString ActionButton::inlineText() const { return inline_->isHidden() ? QString() : inline_->text(); }

void ActionButton::phaseChanged() { button_->show(shownPhase()); }

void ActionButton::inlineChanged() {
    const auto& m = runner_->inlineMessage();
    inline_->setVisible(m.has_value());
    if (!m) return;
    inline_->setText(QString::fromStdString(m->text));
    tint(inline_, QPalette::WindowText, m->failed ? Palette::error : Palette::textSecondary);
}

void ActionButton::press() {
    const auto toaster = toasterOf(this);
    const auto phase = runner_->phase();
    if (phase == ActionPhase::running || (phase == ActionPhase::idle && active_)) return;
    if (!action_) return;
    std::weak_ptr<ActionRunner> weak = runner_;
    QPointer<QWidget> self(this);
    runner_->run(action_, [toaster, weak, self](const ActionOutcome& outcome) {
        deliver(outcome, toaster, weak, self.data());
    });
}

void ActionButton::deliver(const ActionOutcome& outcome, const std::shared_ptr<Toaster>& toaster,
                           const std::weak_ptr<ActionRunner>& weak, QWidget* announcer) {
    if (!outcome.message) {
        announce(announcer, outcome.failed ? QStringLiteral("Failed") : QStringLiteral("Done"));
        return;
    }
    if (!toaster->isNone()) {
        toaster->setCurrent(Toast::make(*outcome.message, outcome.failed));
        return;
    }
    if (auto runner = weak.lock()) runner->showInline(*outcome.message, outcome.failed);
    announce(announcer, QString::fromStdString(*outcome.message));
}

} // namespace sweeply
