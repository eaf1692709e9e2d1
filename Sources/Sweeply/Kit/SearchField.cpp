#include "Kit/SearchField.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include "Kit/ItemSymbols.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

namespace {

// A symbol in the secondary colour, drawn at the size of its widget.
class SymbolView : public QWidget {
  public:
    SymbolView(const char* name, int side, QWidget* parent) : QWidget(parent), name_(name) {
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintItemSymbol(p, rect(), name_, Theme::shared().color(Palette::textSecondary));
    }

  private:
    const char* name_;
};

class ClearButton : public QToolButton {
  public:
    using QToolButton::QToolButton;
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = Theme::shared().color(Palette::textSecondary);
        if (isDown()) c.setAlphaF(0.6f);
        paintItemSymbol(p, QRectF(rect()).adjusted(1, 1, -1, -1), "xmark.circle.fill", c);
    }
};

} // namespace

SearchField::SearchField(const QString& prompt, QWidget* parent) : QWidget(parent), prompt_(prompt) {
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    glass_ = new SymbolView("magnifyingglass", 14, this);
    row->addWidget(glass_);

    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(prompt);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit_->installEventFilter(this);
    row->addWidget(edit_, 1);

    clear_ = new ClearButton(this);
    clear_->setObjectName(QStringLiteral("clear"));
    clear_->setFixedSize(16, 16);
    clear_->setAutoRaise(true);
    clear_->setCursor(Qt::ArrowCursor);
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setToolTip(QStringLiteral("Clear search"));
    clear_->setAccessibleName(QStringLiteral("Clear search"));
    clear_->hide();
    row->addWidget(clear_);

    connect(clear_, &QToolButton::clicked, this, [this] { edit_->clear(); });
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) {
        clear_->setVisible(!t.isEmpty());
        if (onChange) onChange(t);
    });
    restyle();
}

QString SearchField::text() const {
    return edit_->text();
}

void SearchField::setText(const QString& t) {
    edit_->setText(t);
}

void SearchField::setShortPrompt(const QString& s) {
    shortPrompt_ = s;
    edit_->setToolTip(prompt_);
    edit_->setAccessibleName(prompt_);
    fitPrompt();
}

void SearchField::fitPrompt() {
    if (shortPrompt_.isEmpty()) return;
    // The line edit keeps a few pixels of its own on either side of the text.
    const int room = edit_->contentsRect().width() - 8;
    const bool whole = edit_->fontMetrics().horizontalAdvance(prompt_) <= room;
    edit_->setPlaceholderText(whole ? prompt_ : shortPrompt_);
}

bool SearchField::eventFilter(QObject* o, QEvent* e) {
    if (o == edit_) {
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) update();
        if (e->type() == QEvent::Resize || e->type() == QEvent::FontChange) fitPrompt();
        // Escape empties the query and keeps the focus where it is; it is not passed on to close a
        // dialog around the field.
        if ((e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) &&
            static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && edit_->hasFocus()) {
            if (e->type() == QEvent::KeyPress) edit_->clear();
            e->accept();
            return e->type() == QEvent::KeyPress;
        }
    }
    return QWidget::eventFilter(o, e);
}

void SearchField::changeEvent(QEvent* e) {
    if (e->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(e);
}

void SearchField::restyle() {
    // The field draws on the card colour of the box around it.
    QPalette p = edit_->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(p);
}

void SearchField::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = edit_->hasFocus();
    const double w = focused ? 2 : 1;
    const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    p.setBrush(theme.color(Palette::cardBG));
    p.setPen(QPen(theme.color(focused ? Palette::switchTint : Palette::cardLine), w));
    p.drawRoundedRect(r, 8 - w / 2, 8 - w / 2);
}

} // namespace sweeply
