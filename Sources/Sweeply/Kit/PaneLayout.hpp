#pragma once
#include <QVariant>
#include <QWidget>
#include <functional>

class QScrollArea;
class QVariantAnimation;

namespace sweeply {

// The page frame of a pane: its header pinned above its body, both in one column of at most
// 1160 points from the leading edge. A scrolling body gets the thin scroll bar, and the header shows
// a soft shadow and a hairline while the body is scrolled away from its top.
class PaneLayout : public QWidget {
  public:
    static constexpr int columnWidth = 1160;

    // `content` builds the body; it is called again whenever the reset key changes, and the new body
    // starts at its top. Without `scrolls` the body fills the space and scrolls by itself if it must.
    PaneLayout(QWidget* header, std::function<QWidget*()> content, QVariant resetKey, bool scrolls,
               QWidget* parent = nullptr);

    void setResetKey(const QVariant&);
    bool scrolled() const { return scrolled_; }
    QWidget* header() const { return header_; }
    QWidget* body() const { return body_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Opacity the shadow and hairline are heading to.
    double edgeOpacity() const { return scrolls_ && scrolled_ ? 1 : 0; }

  protected:
    bool eventFilter(QObject*, QEvent*) override;
    // Tab and Shift+Tab in reading order, whatever order the pane built its controls in.
    bool focusNextPrevChild(bool next) override;

  private:
    class HeaderBlock;
    class Shade;
    void makeBody();
    void setScrolled(bool);

    QWidget* header_;
    std::function<QWidget*()> content_;
    QVariant key_;
    bool scrolls_;
    bool scrolled_ = false;
    HeaderBlock* block_;
    Shade* shade_;
    QScrollArea* scroll_ = nullptr;
    QWidget* holder_ = nullptr; // the body's place
    QWidget* body_ = nullptr;
    QVariantAnimation* fade_;
    double edge_ = 0;
};

} // namespace sweeply
