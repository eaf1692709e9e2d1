#pragma once
// What both Disk tabs show while a cleanup runs: the strip with its progress and Pause, Resume and
// Stop; the status cell of a row taking part; and the row that carries the moving band or is dimmed
// for not taking part.
#include <QWidget>
#include <memory>

#include "Disk/DiskRunControl.hpp"
#include "Panes/Disk/DiskModel.hpp"

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace sweeply {

class Engine;
class Toaster;
class Spinner;

// Two amber bars: the paused sign.
class PauseGlyph : public QWidget {
  public:
    explicit PauseGlyph(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

  protected:
    void paintEvent(QPaintEvent*) override;
};

class DiskRunStrip : public QWidget {
  public:
    DiskRunStrip(std::shared_ptr<Engine>, std::shared_ptr<Toaster>, QWidget* parent = nullptr);
    void setRun(const DiskRun&);

    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }
    // Where the progress fill is heading, in points.
    double fillTarget() const { return fillTarget_; }

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    class Progress;
    // The job's results after Pause or Stop: a stopped cleanup is reported, anything else is not.
    std::function<void(const std::vector<ActionResult>&)> stopReport() const;

    std::weak_ptr<Engine> engine_;
    std::weak_ptr<Toaster> toaster_;
    Spinner* spinner_;
    PauseGlyph* glyph_;
    QLabel* title_;
    QLabel* detail_;
    Progress* progress_;
    QPushButton* pause_;
    QPushButton* resume_;
    QPushButton* stop_;
    double fillTarget_ = 0;
    QString fullDetail_;
};

class DiskRunStatus : public QWidget {
  public:
    explicit DiskRunStatus(QWidget* parent = nullptr);
    void setCell(const DiskModel::StatusCell&);
    QString text() const;

  private:
    Spinner* spinner_;
    PauseGlyph* glyph_;
    QWidget* check_;
    QLabel* text_;
};

// The soft band that travels across the row being worked on; a still tint under reduce motion.
class Sweep : public QWidget {
  public:
    explicit Sweep(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QVariantAnimation* across_;
};

// A list row of either tab: its content is laid out by the tab; the row adds the band behind it
// and the dimming of rows outside a running cleanup.
class DiskRow : public QWidget {
  public:
    explicit DiskRow(QWidget* parent = nullptr);
    void setEffects(bool sweep, bool outside);
    // A row of a switched-off rule is drawn at 55 %.
    void setFaded(bool);
    bool sweeping() const { return sweep_ != nullptr; }
    bool outside() const { return outside_; }

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    class Dim;
    Sweep* sweep_ = nullptr;
    Dim* dim_;
    QVariantAnimation* fade_;
    bool outside_ = false;
};

// The locale's short time of day.
std::string shortTime(Date);

} // namespace sweeply
