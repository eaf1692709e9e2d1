#include "Panes/Settings/IdleLimitsSection.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "Engine/Engine.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Theme.hpp"
#include "Panes/Settings/IdleLimits.hpp"
#include "Panes/Settings/SettingsChange.hpp"
#include "Panes/Settings/SettingsWidgets.hpp"

namespace sweeply {

CustomDurationView::CustomDurationView(double value, std::function<void(double)> set, std::function<void()> cancel,
                                       QWidget* parent)
    : QFrame(parent, Qt::Popup), onSet_(std::move(set)), onCancel_(std::move(cancel)), amount_(new QLineEdit),
      unit_(new QComboBox), set_(new QPushButton(QStringLiteral("Set"))) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    Theme::sweeplyLook(this); // a popup is a window of its own and takes the look anew
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(12);

    const auto [amount, unit] = CustomDuration::split(value);
    auto* first = new QHBoxLayout;
    amount_->setPlaceholderText(QStringLiteral("Amount"));
    amount_->setAccessibleName(QStringLiteral("Amount"));
    amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amount_->setFixedWidth(64);
    amount_->setText(QString::number(amount));
    first->addWidget(amount_);
    unit_->setAccessibleName(QStringLiteral("Unit"));
    for (const auto& u : CustomDuration::units()) unit_->addItem(QString::fromStdString(u.name), u.seconds);
    unit_->setCurrentIndex(unit_->findData(unit));
    first->addWidget(unit_);
    first->addStretch(1);
    v->addLayout(first);

    auto* second = new QHBoxLayout;
    second->addStretch(1);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
    connect(cancelButton, &QPushButton::clicked, this, [this] { close(); });
    second->addWidget(cancelButton);
    makePrimary(set_);
    set_->setDefault(true);
    connect(set_, &QPushButton::clicked, this, [this] { commit(); });
    second->addWidget(set_);
    v->addLayout(second);

    const auto refresh = [this] { set_->setEnabled(CustomDuration::typed(amount_->text().toStdString()).has_value()); };
    connect(amount_, &QLineEdit::textChanged, this, refresh);
    connect(amount_, &QLineEdit::returnPressed, this, [this] { commit(); });
    refresh();
    amount_->selectAll();
    amount_->setFocus();
}

void CustomDurationView::commit() {
    const auto n = CustomDuration::typed(amount_->text().toStdString());
    if (!n) return;
    done_ = true;
    const double unit = unit_->currentData().toDouble();
    if (onSet_) onSet_(CustomDuration::value(*n, unit));
    close();
}

void CustomDurationView::hideEvent(QHideEvent* e) {
    QFrame::hideEvent(e);
    // Escape, Cancel and a click outside all end here; only "Set" wrote anything.
    if (!done_ && onCancel_) {
        done_ = true;
        onCancel_();
    }
}

IdleLimitsSection::IdleLimitsSection(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), toaster_(std::move(toaster)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    watch_ = engine_->observers().observe("config", [this] { rebuild(); });
    rebuild();
}

IdleLimitsSection::~IdleLimitsSection() {
    engine_->observers().remove(watch_);
    if (popover_) popover_->close();
}

QComboBox* IdleLimitsSection::picker(Limits::Field f) const {
    for (const auto& [field, box] : pickers_)
        if (field == f) return box;
    return nullptr;
}

void IdleLimitsSection::choose(Limits::Field f, double seconds) {
    Config c = engine_->config();
    c.limits = IdleLimits::with(c.limits, f, seconds);
    applySettings(*engine_, std::move(c), toaster_);
}

CustomDurationView* IdleLimitsSection::openCustom(Limits::Field f) {
    if (popover_) popover_->close();
    customField_ = f;
    const double current = engine_->config().limits.*f;
    auto* view = new CustomDurationView(
        current, [this, f](double seconds) { choose(f, seconds); },
        [this, guard = QPointer<IdleLimitsSection>(this)] {
            if (guard) customField_.reset();
        },
        this);
    popover_ = view;
    view->adjustSize();
    if (auto* box = picker(f)) {
        const QPoint at = box->mapToGlobal(QPoint(0, box->height() + 4));
        view->move(at);
    }
    view->show();
    return view;
}

void IdleLimitsSection::reset() {
    Config c = engine_->config();
    c.limits = Limits{};
    applySettings(*engine_, std::move(c), toaster_);
}

void IdleLimitsSection::confirmReset() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Reset all idle limits to their defaults?"));
    box.setText(QStringLiteral("Reset all idle limits to their defaults?"));
    auto* resetButton = box.addButton(QStringLiteral("Reset"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == resetButton) reset();
}

void IdleLimitsSection::rebuild() {
    if (body_) {
        // Deferred: the write may come from inside one of the old pickers' signals.
        body_->hide();
        body_->deleteLater();
    }
    pickers_.clear();
    body_ = new QWidget(this);
    layout_->addWidget(body_);
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);

    const Limits limits = engine_->config().limits;
    for (const auto& row : IdleLimits::rows(limits)) {
        auto* h = new QHBoxLayout;
        const QString label = QString::fromStdString(row.label);
        h->addWidget(settingsText(label, Palette::text), 1);
        auto* box = new QComboBox;
        box->setAccessibleName(label);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        const double current = limits.*row.field;
        for (const auto& c : IdleLimits::choices(row.field, current))
            box->addItem(QString::fromStdString(c.text), c.seconds);
        box->insertSeparator(box->count());
        box->addItem(QStringLiteral("Custom…"), IdleLimits::customTag);
        box->setCurrentIndex(box->findData(current));
        const auto field = row.field;
        connect(box, &QComboBox::activated, this, [this, box, field, current](int i) {
            const double tag = box->itemData(i).toDouble();
            if (tag < 0) {
                // The picker keeps showing the stored value while the popover is open.
                box->setCurrentIndex(box->findData(current));
                openCustom(field);
                return;
            }
            choose(field, tag);
        });
        h->addWidget(box);
        pickers_.emplace_back(row.field, box);
        v->addLayout(h);
    }
    v->addSpacing(4);
    auto* last = new QHBoxLayout;
    last->addStretch(1);
    auto* resetButton = new QPushButton(QStringLiteral("Reset to defaults"));
    connect(resetButton, &QPushButton::clicked, this, [this] { confirmReset(); });
    last->addWidget(resetButton);
    v->addLayout(last);
}

} // namespace sweeply
