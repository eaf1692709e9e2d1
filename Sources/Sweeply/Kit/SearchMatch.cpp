// The pure half of the search field: where a query occurs in a text.
#include <QTextBoundaryFinder>
#include <algorithm>

#include "Kit/SearchField.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

namespace {

// Canonical caseless form: decomposed, case-folded, decomposed again (folding can compose).
QString folded(QStringView s) {
    return s.toString().normalized(QString::NormalizationForm_D).toCaseFolded().normalized(
        QString::NormalizationForm_D);
}

} // namespace

QList<TextRange> SearchField::matches(const QString& text, const QString& query) {
    QList<TextRange> out;
    if (query.isEmpty() || text.isEmpty()) return out;
    const QString q = folded(query);

    // Each grapheme of the text in its folded form; a match must start and end between graphemes,
    // so that a letter never matches the same letter carrying a combining mark.
    QList<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary())
        if (p > bounds.back()) bounds.push_back(p);
    if (bounds.back() != text.size()) bounds.push_back(text.size());

    QString n;
    QList<qsizetype> nb{0};
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        n += folded(QStringView(text).mid(bounds[i], bounds[i + 1] - bounds[i]));
        nb.push_back(n.size());
    }

    const qsizetype clusters = bounds.size() - 1;
    qsizetype from = 0;
    while (from < clusters) {
        bool found = false;
        for (qsizetype k = from; k < clusters && n.size() - nb[k] >= q.size(); ++k) {
            if (QStringView(n).mid(nb[k], q.size()) != q) continue;
            const qsizetype endPos = nb[k] + q.size();
            const auto it = std::lower_bound(nb.begin() + k + 1, nb.end(), endPos);
            if (it == nb.end() || *it != endPos) continue;
            const qsizetype e = it - nb.begin();
            out.push_back({bounds[k], bounds[e]});
            from = e;
            found = true;
            break;
        }
        if (!found) break;
    }
    return out;
}

QList<QTextLayout::FormatRange> SearchField::highlighted(const QString& text, const QString& query) {
    QList<QTextLayout::FormatRange> out;
    QColor amber = Theme::shared().color(Palette::amber);
    amber.setAlphaF(0.35f);
    for (const auto& r : matches(text, query)) {
        if (r.start < 0 || r.end > text.size() || r.start >= r.end) continue;
        QTextLayout::FormatRange f;
        f.start = int(r.start);
        f.length = int(r.end - r.start);
        f.format.setBackground(amber);
        out.push_back(f);
    }
    return out;
}

} // namespace sweeply
