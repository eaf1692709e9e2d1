#include "Kit/TableHeader.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "Kit/Theme.hpp"

namespace sweeply {

namespace {
constexpr double tracking = 0.66;
constexpr double below = 8;

QFont titleFont() {
    QFont f = Fonts::capsLabel();
    f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}
} // namespace

TableHeader::TableHeader(double spacing, std::vector<Column> columns, QWidget* parent)
    : QWidget(parent), spacing_(spacing), columns_(std::move(columns)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
    // Decorative for assistive tools: the rows carry their own labels.
    setAccessibleName(QString());
}

std::vector<std::pair<double, double>> TableHeader::layout(double width, double spacing,
                                                          const std::vector<Column>& columns) {
    std::vector<std::pair<double, double>> out;
    if (columns.empty()) return out;
    double fixed = spacing * double(columns.size() - 1);
    int flexible = 0;
    for (const auto& c : columns) c.width ? void(fixed += *c.width) : void(++flexible);
    const double share = flexible ? std::max(0.0, width - fixed) / flexible : 0;
    double x = 0;
    for (const auto& c : columns) {
        const double w = c.width.value_or(share);
        out.emplace_back(x, w);
        x += w + spacing;
    }
    return out;
}

QSize TableHeader::sizeHint() const {
    const QFontMetricsF fm(titleFont());
    return {0, int(std::ceil(fm.height() + below + 1))};
}

void TableHeader::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter p(this);
    const QFont f = titleFont();
    p.setFont(f);
    p.setPen(theme.color(Palette::textSecondary));
    const QFontMetricsF fm(f);
    const double rowHeight = height() - below - 1;
    const auto cells = layout(width(), spacing_, columns_);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& c = columns_[i];
        if (c.title.isEmpty()) continue;
        const QRectF cell(cells[i].first, 0, cells[i].second, rowHeight);
        const QString t = fm.elidedText(c.title, Qt::ElideRight, cell.width());
        p.drawText(cell, int(QStyle::visualAlignment(layoutDirection(), c.alignment)) | Qt::TextSingleLine, t);
    }
    p.fillRect(QRectF(0, height() - 1, width(), 1), theme.color(Palette::rowLine));
}

} // namespace sweeply
