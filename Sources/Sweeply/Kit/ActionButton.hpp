#pragma once
// A button whose work takes a moment: its label gives way to a spinner while the work runs, then
// to a checkmark or a warning, then comes back. The outcome's message goes to the window's toaster,
// or, where the window has none, to a line under the button.
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>

#include "Kit/ActionRunner.hpp"
#include "Kit/Theme.hpp"

class QLabel;
class QTimer;
class QVariantAnimation;

namespace sweeply {

class Toaster;

class ActionButton : public QWidget {
  public:
    ActionButton(QString label, ActionRunner::Work action, QWidget* parent = nullptr,
                 std::shared_ptr<ActionRunner> runner = nullptr);
    ~ActionButton() override;

    // With a busy text the status faces show "Running…"/"Done"/"Failed" beside their icons.
    void setBusyText(std::optional<QString>);
    // On a filled (primary) button the status icons take the opposite scheme's colours.
    void setOnFill(bool);
    // The work is under way elsewhere: an idle button shows its running face and ignores presses.
    void setActive(bool);
    void setAction(ActionRunner::Work);

    QPushButton* button() const;
    const std::shared_ptr<ActionRunner>& runner() const { return runner_; }
    ActionPhase shownPhase() const;
    QString inlineText() const;

    // What a click does.
    void press();

  private:
    class Faces;
    void phaseChanged();
    void inlineChanged();
    static void deliver(const ActionOutcome&, const std::shared_ptr<Toaster>&,
                        const std::weak_ptr<ActionRunner>&, QWidget* announcer);

    Faces* button_;
    QLabel* inline_;
    std::shared_ptr<ActionRunner> runner_;
    ActionRunner::Work action_;
    bool active_ = false;
    Observers::Token phaseToken_ = 0, inlineToken_ = 0, themeToken_ = 0;
};

} // namespace sweeply
