#pragma once
// The card that shows one toast: spinner or mark, then at most three lines of text.
#include <QStringList>
#include <QWidget>
#include <optional>

#include "Kit/Toast.hpp"

namespace sweeply {

class Spinner;

// The text broken to `width`, at most `maxLines` lines, the last one cut off with an ellipsis.
QStringList wrapLines(const QString& text, const QFont&, int width, int maxLines);

class ToastView : public QWidget {
  public:
    explicit ToastView(QWidget* parent = nullptr);
    void setToast(const Toast&);
    const std::optional<Toast>& toast() const { return toast_; }
    QStringList shownLines() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    int textWidth(int width) const;
    void place();

    std::optional<Toast> toast_;
    std::string announced_;
    Spinner* spinner_;
};

} // namespace sweeply
