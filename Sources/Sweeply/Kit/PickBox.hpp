#pragma once
// The row checkbox and the line above a list ("Select all shown", "Select planned"). They keep no
// selection of their own: the pane owns its `Picks` and answers their callbacks.
#include <QCheckBox>
#include <QWidget>
#include <functional>

#include "Kit/Selection.hpp"

class QPushButton;

namespace sweeply {

// Whether Shift is held at this moment (not as some event recorded it); replaceable for tests.
std::function<bool()>& shiftHeld();

class PickBox : public QCheckBox {
  public:
    using Toggled = std::function<void(bool on, bool shift)>;
    PickBox(const QString& label, bool picked, Toggled toggled, QWidget* parent = nullptr);

  protected:
    void nextCheckState() override;

  private:
    Toggled toggled_;
};

// A three-state box over several picks ("Select all shown", a group of rows): a click only asks the pane,
// and the box shows what the pane then says.
class AskBox : public QCheckBox {
  public:
    explicit AskBox(std::function<void()> clicked, const QString& text = {}, QWidget* parent = nullptr);

  protected:
    void nextCheckState() override;

  private:
    std::function<void()> clicked_;
};

class PickHeader : public QWidget {
  public:
    PickHeader(std::function<void()> allShownClicked, std::function<void()> selectPlanned, QWidget* parent = nullptr);
    // Hidden (taking no space) unless the list has rows and something to offer.
    void setState(std::size_t shown, bool selectAll, AllShown state, std::size_t planned);
    QCheckBox* allShownBox() const { return all_; }
    QPushButton* plannedButton() const { return planned_; }

  private:
    QCheckBox* all_;
    QPushButton* planned_;
};

// Wires a box to a pane's picks over the shown order; `changed` runs after every click.
template <class ID>
PickBox* pickBox(const ID& id, const QString& label, Picks<ID>& picks, const std::vector<ID>& order,
                 std::function<void()> changed, QWidget* parent = nullptr) {
    return new PickBox(label, picks.contains(id),
                       [id, &picks, &order, changed = std::move(changed)](bool on, bool shift) {
                           picks.toggle(id, on, shift, order);
                           if (changed) changed();
                       },
                       parent);
}

} // namespace sweeply
