#pragma once
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

namespace sweeply {

// A stretch of a text in UTF-16 positions, [start, end).
struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const TextRange&) const = default;
};

// The search box above a filterable list: magnifier, the query, a clear button while not empty.
class SearchField : public QWidget {
  public:
    explicit SearchField(const QString& prompt, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString&);
    // Called with the new query on every change, typed or cleared.
    std::function<void(const QString&)> onChange;
    QLineEdit* edit() const { return edit_; }
    // Shown in place of the prompt while the whole prompt does not fit; the prompt stays the
    // field's tooltip and spoken name, so what it filters by is never lost.
    void setShortPrompt(const QString&);

    // Where the query occurs, left to right, never overlapping: case-insensitive, canonically
    // equivalent sequences alike, accents significant; both ends on grapheme boundaries.
    static QList<TextRange> matches(const QString& text, const QString& query);
    // Every match of the query marked with the amber highlight, for drawing with QTextLayout.
    static QList<QTextLayout::FormatRange> highlighted(const QString& text, const QString& query);

  protected:
    bool eventFilter(QObject*, QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

  private:
    void restyle();
    void fitPrompt();

    QString prompt_, shortPrompt_;
    QLineEdit* edit_;
    QToolButton* clear_;
    QWidget* glass_;
};

} // namespace sweeply
