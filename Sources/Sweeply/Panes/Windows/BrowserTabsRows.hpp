#pragma once
// Row pieces shared by the two tab lists: a row with its divider line, one-line texts that elide,
// and a one-line text with the search query highlighted. All show plain text only.
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "Kit/Theme.hpp"

namespace sweeply {

// A list row; paints the row divider along its bottom edge.
class RowLine : public QWidget {
  public:
    explicit RowLine(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;
};

// One line of text that elides to its width instead of widening the row.
class ElidedLabel : public QWidget {
  public:
    ElidedLabel(QString text, const QFont&, Swatch colour, Qt::TextElideMode, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    QString shown() const;

    QString text_;
    Swatch colour_;
    Qt::TextElideMode mode_;
};

// An elided line with every occurrence of the query on an amber ground.
class MarkedLabel : public ElidedLabel {
  public:
    MarkedLabel(QString text, QString query, const QFont&, Swatch colour, Qt::TextElideMode, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString query_;
};

// A plain-text label in the secondary colour.
QLabel* secondaryText(const QString&, const QFont&);

} // namespace sweeply
