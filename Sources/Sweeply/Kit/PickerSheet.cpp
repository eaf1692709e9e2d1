#include "Kit/PickerSheet.hpp"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "Kit/ButtonStyle.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "Kit/Tinted.hpp"
#include "Model/Allowlist.hpp"

namespace sweeply {

namespace {

const QString reading = QString::fromUtf8("Reading\u2026");

// One line of text cut to the width it gets: the title (cut at the end, takes the room) and the
// note at the right (cut in the middle, at most 200 points).
class LineText : public QWidget {
  public:
    LineText(QString text, QFont font, Swatch color, Qt::TextElideMode elide, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), color_(color), elide_(elide) {
        setFont(font);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(int(std::ceil(QFontMetricsF(font).height())));
    }
    QSize sizeHint() const override {
        return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1, height()};
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Theme::shared().color(color_));
        const QFontMetricsF fm(font());
        const auto align = (elide_ == Qt::ElideMiddle ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        p.drawText(rect(), align, fm.elidedText(text_, elide_, width()));
    }

  private:
    QString text_;
    Swatch color_;
    Qt::TextElideMode elide_;
};

// A caution under the title, wrapped onto as many lines as the width it gets needs.
class WrapText : public QLabel {
  public:
    WrapText(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        // Scroll areas do not pass height-for-width down, so the label asks for its height itself.
        const int h = heightForWidth(width());
        if (h > 0 && h != minimumHeight()) setMinimumHeight(h);
    }
};

// Row dividers in the row-line colour.
class RowDivider : public QWidget {
  public:
    explicit RowDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Theme::shared().color(Palette::rowLine));
    }
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

PickerSheet::PickerSheet(Options o, QWidget* parent) : QDialog(parent), options_(std::move(o)) {
    setModal(true);
    setFixedSize(420, 480);
    setWindowTitle(options_.title);
    Theme::sweeplyLook(this);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);

    auto* title = plainLabel(options_.title, this);
    title->setFont(Fonts::sectionTitle());
    stack->addWidget(title);

    if (options_.typedPlaceholder) {
        typed_ = new QLineEdit(this);
        typed_->setPlaceholderText(*options_.typedPlaceholder);
        connect(typed_, &QLineEdit::textChanged, this, [this] { refreshButton(); });
        stack->addWidget(typed_);
        typedError_ = plainLabel(QString(), this);
        typedError_->setWordWrap(true);
        tint(typedError_, QPalette::WindowText, Palette::closeText);
        typedError_->hide();
        stack->addWidget(typedError_);
    }
    query_ = new QLineEdit(this);
    query_->setPlaceholderText(QStringLiteral("Search"));
    connect(query_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    stack->addWidget(query_);

    area_ = new QStackedWidget(this);
    message_ = plainLabel(QString(), area_);
    message_->setAlignment(Qt::AlignCenter);
    tint(message_, QPalette::WindowText, Palette::textSecondary);
    auto* readingPage = new QWidget(area_);
    auto* rv = new QVBoxLayout(readingPage);
    rv->addStretch();
    auto* spinner = new QProgressBar(readingPage);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    rv->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* readingText = plainLabel(reading, readingPage);
    tint(readingText, QPalette::WindowText, Palette::textSecondary);
    rv->addWidget(readingText, 0, Qt::AlignHCenter);
    rv->addStretch();
    scroll_ = new QScrollArea(area_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    scroll_->setWidget(list_);
    ThinScrollBar::apply(scroll_);
    area_->addWidget(readingPage);
    area_->addWidget(message_);
    area_->addWidget(scroll_);
    stack->addWidget(area_, 1);

    auto* buttons = new QHBoxLayout;
    if (options_.chooseFile) {
        auto* choose = new QPushButton(QString::fromUtf8("Choose a program file\u2026"), this);
        choose->setFlat(true);
        choose->setCursor(Qt::PointingHandCursor);
        tint(choose, QPalette::ButtonText, Palette::switchTint);
        connect(choose, &QPushButton::clicked, this, [this] {
            const auto ticked = values(picked_, {}, false);
            if (!ticked.empty() && options_.add) options_.add(ticked);
            accept();
            options_.chooseFile();
        });
        buttons->addWidget(choose);
    }
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    addButton_ = new QPushButton(this);
    addButton_->setObjectName(QStringLiteral("add"));
    makePrimary(addButton_);
    addButton_->setDefault(true);
    connect(addButton_, &QPushButton::clicked, this, [this] { commit(); });
    buttons->addWidget(addButton_);
    stack->addLayout(buttons);

    rebuild();
}

void PickerSheet::setRows(std::vector<AllowCandidate> rows) {
    options_.rows = std::move(rows);
    rebuild();
}

std::vector<std::string> PickerSheet::current() const {
    return values(picked_, typed_ ? typed_->text().toStdString() : std::string(), options_.typedPlaceholder.has_value());
}

void PickerSheet::refreshButton() {
    const auto n = current().size();
    addButton_->setText(addTitle(n));
    addButton_->setEnabled(n > 0);
    if (typedError_) {
        std::optional<std::string> problem;
        if (const auto host = Allowlist::siteHost(typed_->text().toStdString())) problem = Allowlist::siteProblem(*host);
        typedError_->setText(problem ? QString::fromStdString(*problem) : QString());
        typedError_->setVisible(problem.has_value());
    }
}

QString PickerSheet::typedError() const {
    return typedError_ && !typedError_->isHidden() ? typedError_->text() : QString();
}

QString PickerSheet::addButtonText() const {
    return addButton_->text();
}

bool PickerSheet::addEnabled() const {
    return addButton_->isEnabled();
}

QString PickerSheet::listState() const {
    if (area_->currentWidget() == scroll_) return QStringLiteral("rows");
    if (area_->currentWidget() == message_) return message_->text();
    return reading;
}

void PickerSheet::setQuery(const QString& q) {
    query_->setText(q);
}

void PickerSheet::setTyped(const QString& t) {
    if (typed_) typed_->setText(t);
}

void PickerSheet::tick(const std::string& value, bool on) {
    if (options_.rows)
        for (const auto& r : *options_.rows)
            if (r.value == value && r.kept) return; // kept rows cannot be ticked
    if (on)
        picked_.insert(value);
    else
        picked_.erase(value);
    for (auto* box : list_->findChildren<QCheckBox*>())
        if (box->property("value").toString().toStdString() == value) box->setChecked(on);
    refreshButton();
}

void PickerSheet::rebuild() {
    refreshButton();
    if (!options_.rows) {
        area_->setCurrentIndex(0);
        return;
    }
    if (options_.rows->empty()) {
        message_->setText(QStringLiteral("Nothing to add."));
        area_->setCurrentWidget(message_);
        return;
    }
    const auto rows = filtered(options_.rows, query_->text());
    if (rows.empty()) {
        message_->setText(QStringLiteral("Nothing matches."));
        area_->setCurrentWidget(message_);
        return;
    }
    while (auto* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool sites = options_.kind == ItemKind::tab;
    for (const auto& r : rows) {
        auto* row = new QWidget(list_);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 6, 0, 6);
        h->setSpacing(10);
        auto* box = new QCheckBox(row);
        box->setProperty("value", QString::fromStdString(r.value));
        box->setChecked(r.kept || picked_.contains(r.value));
        box->setEnabled(!r.kept);
        box->setAccessibleName(QStringLiteral("Add ") + QString::fromStdString(r.title));
        connect(box, &QCheckBox::toggled, this, [this, value = r.value](bool on) {
            if (on)
                picked_.insert(value);
            else
                picked_.erase(value);
            refreshButton();
        });
        h->addWidget(box);
        h->addWidget(new ProgramIcon({.path = r.iconPath,
                                      .kind = options_.kind,
                                      .size = 20,
                                      .badge = false,
                                      .symbol = sites ? std::optional<std::string>("globe") : std::nullopt},
                                     row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new LineText(QString::fromStdString(r.title), Fonts::body(), Palette::text, Qt::ElideRight, row);
        // The title keeps its width before the note gives way.
        title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        title->setMinimumWidth(std::min(180, title->sizeHint().width()));
        texts->addWidget(title);
        if (r.warning && !r.kept) {
            auto* warning = new WrapText(QString::fromStdString(*r.warning), row);
            warning->setFont(Fonts::caption());
            tint(warning, QPalette::WindowText, Palette::closeText);
            texts->addWidget(warning);
        }
        h->addLayout(texts, 1);
        h->addSpacing(12);
        auto* note = new LineText(r.kept ? QStringLiteral("kept") : QString::fromStdString(r.note), Fonts::caption(),
                                  Palette::textSecondary, Qt::ElideMiddle, row);
        note->setMaximumWidth(200);
        note->setMinimumWidth(std::min(48, note->sizeHint().width()));
        note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        h->addWidget(note);
        if (r.kept) {
            auto* dim = new QGraphicsOpacityEffect(row);
            dim->setOpacity(0.55);
            row->setGraphicsEffect(dim);
        }
        listLayout_->addWidget(row);
        listLayout_->addWidget(new RowDivider(list_));
    }
    listLayout_->addStretch();
    area_->setCurrentWidget(scroll_);
}

void PickerSheet::commit() {
    const auto v = current();
    if (v.empty()) return;
    if (options_.add) options_.add(v);
    accept();
}

} // namespace sweeply
