#include "Panes/Settings/SpeedTestSection.hpp"

#include "Engine/Engine.hpp"
#include "Kit/Theme.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Settings/SpeedTestTexts.hpp"
#include "Speed/SpeedTester.hpp"
#include "Kit/Tinted.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace sweeply {

namespace {

class SpeedTestSection : public QWidget {
  public:
    SpeedTestSection(std::shared_ptr<Engine> engine, std::shared_ptr<SpeedTester> speed)
        : engine_(std::move(engine)), speed_(std::move(speed)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);

        auto_ = new QCheckBox(SpeedTestTexts::toggle, this);
        column->addWidget(auto_);
        auto* explanation = secondary(SpeedTestTexts::explanation, Fonts::caption());
        explanation->setWordWrap(true);
        column->addWidget(explanation);

        auto* row = new QHBoxLayout;
        auto* label = new QLabel(SpeedTestTexts::budgetLabel, this);
        label->setTextFormat(Qt::PlainText);
        budget_ = new QComboBox(this);
        budget_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        label->setBuddy(budget_);
        row->addWidget(label);
        row->addWidget(budget_);
        row->addStretch(1);
        column->addLayout(row);
        usage_ = secondary("", Fonts::body());
        usage_->setWordWrap(true);
        column->addWidget(usage_);

        // A whole copy of the settings with the one field changed.
        QObject::connect(auto_, &QCheckBox::toggled, this, [this](bool on) {
            Config copy = engine_->config();
            copy.speedTestAuto = on;
            engine_->update(copy);
        });
        QObject::connect(budget_, &QComboBox::activated, this, [this](int index) {
            Config copy = engine_->config();
            copy.speedTestBudgetGB = budget_->itemData(index).toLongLong();
            engine_->update(copy);
        });
        configToken_ = engine_->observers().observe("config", [this] { redraw(); });
        budgetToken_ = speed_->observers().observe("budget", [this] { redraw(); });
        redraw();
    }
    ~SpeedTestSection() override {
        engine_->observers().remove(configToken_);
        speed_->observers().remove(budgetToken_);
    }

  private:
    QLabel* secondary(const QString& text, const QFont& font) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        tint(label, QPalette::WindowText, Palette::textSecondary);
        return label;
    }

    void redraw() {
        const Config& config = engine_->config();
        const QSignalBlocker quiet(auto_), quietBudget(budget_);
        auto_->setChecked(config.speedTestAuto);
        budget_->clear();
        for (auto gb : SpeedTestTexts::choices(config.speedTestBudgetGB)) {
            budget_->addItem(QString::fromStdString(SpeedTestTexts::choiceText(gb)), QVariant::fromValue<qlonglong>(gb));
            if (gb == config.speedTestBudgetGB) budget_->setCurrentIndex(budget_->count() - 1);
        }
        usage_->setText(QString::fromStdString(
            SpeedTestTexts::usage(speed_->budget(), config.speedTestBudgetGB, speed_->now(), speed_->calendar())));
    }

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<SpeedTester> speed_;
    QCheckBox* auto_;
    QComboBox* budget_;
    QLabel* usage_;
    Observers::Token configToken_ = 0, budgetToken_ = 0;
};

} // namespace

QWidget* makeSpeedTestSection(const PaneContext& context, std::shared_ptr<SpeedTester> speed) {
    return new SpeedTestSection(context.engine, std::move(speed));
}

} // namespace sweeply
