#pragma once
#include <QWidget>
#include <optional>

class QAbstractScrollArea;
class QScrollBar;
class QTimer;
class QVariantAnimation;

namespace sweeply {

// The app's thin overlay thumb in place of a scroll area's own scroll bars: shows while the content
// scrolls, fades one second after it stops, widens under the pointer and can be dragged.
class ThinScrollBar : public QWidget {
  public:
    struct Thumb {
        double y = 0;
        double length = 0;
        bool operator==(const Thumb&) const = default;
    };
    // Where the thumb sits in a visible area over content of the given length; absent when the
    // content fits or the area is too short for a track. Keeps 4 points free at both ends.
    static std::optional<Thumb> thumb(double offset, double visible, double content);
    // The offset a drag of dy points reaches when it began at offset start; never past either end.
    static double dragTarget(double start, double dy, double visible, double content);

    // Puts the thumb on a scroll area and hides its system scroll bars. `always` stands for scroll
    // bars shown permanently: the thumb stays visible and the content keeps a 10-point margin.
    static ThinScrollBar* apply(QAbstractScrollArea* area);
    static ThinScrollBar* apply(QAbstractScrollArea* area, bool always);
    // Scroll bars shown permanently: GTK_OVERLAY_SCROLLING=0, or the desktop's overlay scrolling off.
    static bool alwaysShown();

    bool active() const { return hovering_ || dragFrom_.has_value(); }
    bool scrolling() const { return scrolling_; }
    bool always() const { return always_; }
    // Opacity and width the thumb is heading to (animations may still be under way).
    double targetOpacity() const;
    double targetWidth() const { return active() ? 6 : 4; }

  protected:
    bool eventFilter(QObject*, QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

  private:
    ThinScrollBar(QAbstractScrollArea* area, bool always);
    QScrollBar* bar() const;
    double offset() const;
    double visible() const;
    double content() const;
    void place();
    void scrolled();
    void retarget();

    QAbstractScrollArea* area_;
    bool always_;
    bool scrolling_ = false;
    bool hovering_ = false;
    std::optional<double> dragFrom_;
    double pressY_ = 0;
    QTimer* hide_;
    QVariantAnimation* fade_;
    QVariantAnimation* widen_;
    double opacity_ = 0;
    double width_ = 4;
};

} // namespace sweeply
