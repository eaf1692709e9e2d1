#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QVariantAnimation;

namespace sweeply {

// The segmented tab bar: tab buttons in one rounded frame, the selected one on a raised pill that
// slides to the newly chosen tab. The selection belongs to the caller.
class PillTabs : public QWidget {
  public:
    struct Tab {
        QString value; // unique within the bar
        QString title;
        std::optional<QString> count; // already formatted
        std::optional<QString> help;  // tooltip
    };
    PillTabs(const QString& label, QWidget* parent = nullptr);

    // Whatever list is passed is drawn; counts follow the caller's data.
    void setTabs(std::vector<Tab>);
    // A value that matches no tab draws no pill.
    void setSelection(const QString&);
    // Half the padding around each title, for bars that share a narrow column (the flow drawer's sides).
    void setCompact(bool);
    QString selection() const { return selection_; }
    // Called with the pressed tab's value, also when it is the selected one already.
    std::function<void(const QString&)> onSelect;

    // The accessible name of a tab: its title, then ", " and the count when there is one.
    static QString spokenName(const Tab&);
    QAbstractButton* button(const QString& value) const;
    // Where the pill is drawn, in the bar's coordinates; empty when no tab is selected.
    QRectF pillRect() const { return pill_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent*) override;

  private:
    QRectF targetPill() const;
    void movePill(bool animate);

    std::vector<Tab> tabs_;
    std::vector<QAbstractButton*> buttons_;
    QString selection_;
    QHBoxLayout* row_;
    QRectF pill_;
    QVariantAnimation* slide_;
    bool compact_ = false;
};

} // namespace sweeply
