#pragma once
// The two lists under the Overview's tabs: the next run's queue and the recent runs.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Model/Activity.hpp"
#include "Model/RunLog.hpp"
#include "Panes/Overview/OverviewCards.hpp"
#include "Panes/Overview/OverviewTexts.hpp"

class QGridLayout;
class QLabel;
class QAbstractButton;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace sweeply {

class Card;
class Engine;
class Toaster;

// Texts the queue borrows from the Processes pane.
struct QueueTexts {
    std::function<std::string(const Activity&, const std::vector<std::int32_t>& pids, Date now)> cpuText;
    std::function<std::string(const std::vector<std::string>& values)> keepTitle;
    std::function<std::string(const std::vector<std::string>& values, const std::optional<Snapshot>&)> keepMessage;
};

class QueueView : public QWidget {
  public:
    using ToasterFor = std::function<std::shared_ptr<Toaster>()>;
    // Asks whether to keep a program that runs in several processes; true to keep.
    using Confirm = std::function<bool(QWidget* parent, const QString& title, const QString& message)>;

    QueueView(std::shared_ptr<Engine>, QueueTexts, ToasterFor, std::string home, QWidget* parent = nullptr);
    ~QueueView() override;

    static constexpr int stackedBelow = 720;
    // The last measured width of the card; infinite before the first measurement.
    double queueWidth() const { return width_; }
    bool stacked() const { return width_ < stackedBelow; }
    void setMeasuredWidth(double);
    Confirm confirm;

    int rowCount() const { return int(rows_.size()); }
    QPushButton* skipButton(int row) const;
    QPushButton* keepButton(int row) const;
    QString emptyText() const;

  protected:
    bool eventFilter(QObject*, QEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    struct Row {
        std::string id;
        QPushButton* skip = nullptr;
        QPushButton* keep = nullptr;
    };
    void rebuild();
    // Rebuilds now, or when it shows again if it was hidden (behind the other tab).
    void changed();
    void addRow(QGridLayout*, int line, const Action&, bool animate);
    void keep(const Action&, const ManualPlanner::KeepEntry&);

    std::shared_ptr<Engine> engine_;
    QueueTexts texts_;
    ToasterFor toaster_;
    std::string home_;
    double width_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    Card* card_ = nullptr;
    std::vector<Row> rows_;
    std::set<std::string> shown_; // ids drawn last time, so only new rows fade in
    bool built_ = false;
    bool stale_ = false;
    Watching watching_;
};

// The recent runs' rows, whose opened and highlighted state belongs to the pane.
class RecentRunsView : public QWidget {
  public:
    struct State {
        std::function<bool(const std::string& id)> opened;
        std::function<void(const std::string& id, bool open)> setOpened;
        std::function<std::optional<std::string>()> flash;
        std::function<std::shared_ptr<Toaster>()> toaster;
        // Starts a program; false when it could not be started.
        std::function<bool(const Reopen::Launch&)> launch;
        // When the run that waits for Confirm was held; absent while none waits.
        std::function<std::optional<Date>()> held;
    };
    RecentRunsView(std::shared_ptr<Engine>, State, QWidget* parent = nullptr);
    ~RecentRunsView() override;

    void rebuild();
    // The highlight fades (or, with reduce motion, vanishes) once the pane clears it.
    void flashChanged();
    int rowCount() const;
    class RunRowView;
    RunRowView* row(int i) const;

  private:
    std::shared_ptr<Engine> engine_;
    State state_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    std::vector<RunRowView*> rows_;
    std::set<std::string> shown_;
    bool built_ = false;
    Watching watching_;
};

class RecentRunsView::RunRowView : public QWidget {
  public:
    RunRowView(const RunRecord&, const State&, QWidget* parent = nullptr);
    const std::string& id() const { return run_.id; }
    QAbstractButton* line() const { return line_; }
    bool expanded() const;
    void setFlash(bool on, bool fade);
    double flashLevel() const { return level_; }
    std::vector<QPushButton*> reopenButtons() const { return reopen_; }
    void reopen(const ActionResult&);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void build();
    RunRecord run_;
    const State& state_;
    QAbstractButton* line_ = nullptr;
    QWidget* details_ = nullptr;
    std::vector<QPushButton*> reopen_;
    double level_ = 0;
    QVariantAnimation* fade_ = nullptr;
};

} // namespace sweeply
