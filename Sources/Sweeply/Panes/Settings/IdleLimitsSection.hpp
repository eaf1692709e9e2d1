#pragma once
// The idle limits tab: one duration picker per limit with a custom amount in a popover, and a reset
// of all limits. Writes go to the engine as whole copies of its settings; the section redraws from it.
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Base/Observers.hpp"
#include "Model/Config.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace sweeply {

class Engine;
class Toaster;

// The custom-duration popover's content: an amount, a unit, Cancel and Set.
class CustomDurationView : public QFrame {
  public:
    CustomDurationView(double value, std::function<void(double)> set, std::function<void()> cancel,
                       QWidget* parent = nullptr);
    QLineEdit* amount() const { return amount_; }
    QComboBox* unit() const { return unit_; }
    QPushButton* setButton() const { return set_; }
    // What "Set" does; nothing while the amount is not a whole number above zero.
    void commit();

  protected:
    void hideEvent(QHideEvent*) override;

  private:
    std::function<void(double)> onSet_;
    std::function<void()> onCancel_;
    QLineEdit* amount_;
    QComboBox* unit_;
    QPushButton* set_;
    bool done_ = false;
};

class IdleLimitsSection : public QWidget {
  public:
    IdleLimitsSection(std::shared_ptr<Engine>, std::shared_ptr<Toaster>, QWidget* parent = nullptr);
    ~IdleLimitsSection() override;

    // A picked preset or custom value for one limit.
    void choose(Limits::Field, double seconds);
    // "Custom…" of one row; the popover shows next to that row's picker.
    CustomDurationView* openCustom(Limits::Field);
    CustomDurationView* custom() const { return popover_; }
    // Every limit and the CPU share back to their defaults, in one write.
    void reset();
    QComboBox* picker(Limits::Field) const;

  private:
    void rebuild();
    void confirmReset();

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    std::vector<std::pair<Limits::Field, QComboBox*>> pickers_;
    QPointer<CustomDurationView> popover_;
    std::optional<Limits::Field> customField_;
    Observers::Token watch_{};
};

} // namespace sweeply
