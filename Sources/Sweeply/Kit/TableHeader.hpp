#pragma once
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

namespace sweeply {

// The column titles above a list, built from the same widths, alignments and gap as its rows.
class TableHeader : public QWidget {
  public:
    struct Column {
        QString title; // shown verbatim; empty leaves the column blank
        std::optional<double> width; // absent: shares the width the fixed columns leave
        Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter;
    };
    TableHeader(double spacing, std::vector<Column>, QWidget* parent = nullptr);

    // Left edge and width of each column across a row of the given width.
    static std::vector<std::pair<double, double>> layout(double width, double spacing,
                                                         const std::vector<Column>&);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    double spacing_;
    std::vector<Column> columns_;
};

} // namespace sweeply
