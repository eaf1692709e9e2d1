#include "Kit/PickBox.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>

#include "Kit/ButtonStyle.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

std::function<bool()>& shiftHeld() {
    static std::function<bool()> f = [] {
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    };
    return f;
}

PickBox::PickBox(const QString& label, bool picked, Toggled toggled, QWidget* parent)
    : QCheckBox(parent), toggled_(std::move(toggled)) {
    setChecked(picked);
    setAccessibleName(QStringLiteral("Select ") + label);
    setFixedWidth(18);
}

void PickBox::nextCheckState() {
    QCheckBox::nextCheckState();
    if (toggled_) toggled_(isChecked(), shiftHeld()());
}

AskBox::AskBox(std::function<void()> clicked, const QString& text, QWidget* parent)
    : QCheckBox(text, parent), clicked_(std::move(clicked)) {
    setTristate(true);
}

void AskBox::nextCheckState() {
    if (clicked_) clicked_();
}

PickHeader::PickHeader(std::function<void()> allShownClicked, std::function<void()> selectPlanned, QWidget* parent)
    : QWidget(parent), all_(new AskBox(std::move(allShownClicked), QStringLiteral("Select all shown"), this)),
      planned_(new QPushButton(QStringLiteral("Select planned"), this)) {
    setFont(Fonts::callout());
    makeLink(planned_);
    planned_->setToolTip(QStringLiteral("Pick every row the next run acts on"));
    connect(planned_, &QPushButton::clicked, this, [f = std::move(selectPlanned)] {
        if (f) f();
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(14);
    row->addWidget(all_);
    row->addWidget(planned_);
    row->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PickHeader::setState(std::size_t shown, bool selectAll, AllShown state, std::size_t planned) {
    setVisible(pickHeaderShown(shown, selectAll, planned));
    all_->setVisible(selectAll);
    planned_->setVisible(planned > 0);
    all_->setCheckState(state == AllShown::on      ? Qt::Checked
                        : state == AllShown::mixed ? Qt::PartiallyChecked
                                                   : Qt::Unchecked);
}

} // namespace sweeply
