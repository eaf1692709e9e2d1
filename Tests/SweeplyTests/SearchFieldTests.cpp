#include <gtest/gtest.h>

#include <QLineEdit>
#include <QKeyEvent>

#include "Kit/SearchField.hpp"
#include "KitApp.hpp"

using namespace sweeply;

namespace {
std::string show(const QList<TextRange>& rs) {
    std::string s;
    for (const auto& r : rs) s += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
    return s;
}
} // namespace

TEST(SearchFieldMatches, caselessCanonicalAndOnGraphemeBoundaries) {
    const QString cafeComposed = QString::fromUtf8("caf\u00e9");
    const QString cafeDecomposed = QString::fromUtf8("cafe\u0301");
    struct Case {
        QString text, query;
        QList<TextRange> ranges;
    };
    const Case cases[] = {
        {"anything", "", {}},
        {"", "a", {}},
        {"Safari", "SAF", {{0, 3}}},
        {"Safari", "safari ", {}},
        // Accents matter; a bare letter never matches the letter carrying a combining mark.
        {cafeComposed, "cafe", {}},
        {cafeDecomposed, "cafe", {}},
        {QString::fromUtf8("e\u0301e"), "e", {{2, 3}}},
        // Precomposed and decomposed forms match each other, ranges in the original text.
        {cafeComposed, QString::fromUtf8("CAFE\u0301"), {{0, 4}}},
        {cafeDecomposed + " bar", QString::fromUtf8("CAF\u00c9"), {{0, 5}}},
        {QString::fromUtf8("x caf\u00e9 / cafe\u0301"), QString::fromUtf8("\u00e9"), {{5, 6}, {12, 14}}},
        // Occurrences never overlap.
        {"aaaa", "aa", {{0, 2}, {2, 4}}},
        {"aaa", "aa", {{0, 2}}},
        // The query is taken as typed, spaces included.
        {"a b", " b", {{1, 3}}},
        {"ab", " b", {}},
        // Outside the basic plane: surrogate pairs are whole characters, and case folds there too.
        {QString::fromUtf8("x\U0001F600y\U0001F600"), QString::fromUtf8("\U0001F600"), {{1, 3}, {4, 6}}},
        {QString::fromUtf8("\U00010400x"), QString::fromUtf8("\U00010428X"), {{0, 3}}},
        // Half of a flag is inside one grapheme.
        {QString::fromUtf8("\U0001F1E9\U0001F1EA"), QString::fromUtf8("\U0001F1E9"), {}},
        {QString::fromUtf8("go \U0001F1E9\U0001F1EA!"), QString::fromUtf8("\U0001F1E9\U0001F1EA"), {{3, 7}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(SearchField::matches(c.text, c.query)), show(c.ranges))
            << c.text.toStdString() << " / " << c.query.toStdString();
}

TEST(SearchFieldHighlighted, marksEachMatchInAmberAndNothingElse) {
    test::kitApp();
    const QString text = QString::fromUtf8("Safe safari, cafe\u0301");
    const auto formats = SearchField::highlighted(text, "saf");
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[0].start, 0);
    EXPECT_EQ(formats[0].length, 3);
    EXPECT_EQ(formats[1].start, 5);
    EXPECT_EQ(formats[1].length, 3);
    const QColor bg = formats[0].format.background().color();
    EXPECT_EQ(bg.rgb() & 0xFFFFFF, 0xF5A524u);
    EXPECT_NEAR(bg.alphaF(), 0.35, 0.01);
    EXPECT_TRUE(SearchField::highlighted(text, "").isEmpty());
    EXPECT_TRUE(SearchField::highlighted(text, "cafe").isEmpty());
}

TEST(SearchFieldWidget, clearButtonFollowsTheTextAndEscapeEmptiesIt) {
    test::kitApp();
    SearchField f("Filter tabs");
    QString seen = "unset";
    f.onChange = [&](const QString& q) { seen = q; };
    EXPECT_EQ(f.edit()->placeholderText(), "Filter tabs");
    EXPECT_EQ(f.height(), 30);
    auto* clear = f.findChild<QWidget*>("clear");
    ASSERT_NE(clear, nullptr);
    f.show();
    EXPECT_TRUE(clear->isHidden());
    f.setText(" ");
    EXPECT_FALSE(clear->isHidden()); // a single space is a query
    EXPECT_EQ(seen, " ");

    QApplication::setActiveWindow(&f);
    f.edit()->setFocus();
    ASSERT_TRUE(f.edit()->hasFocus());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(f.edit(), &esc);
    EXPECT_EQ(f.text(), "");
    EXPECT_EQ(seen, "");
    EXPECT_TRUE(clear->isHidden());
}

// A prompt is never shown cut: where the whole one does not fit, the short one stands in.
TEST(SearchFieldWidget, shortPromptStandsInWhereTheWholeOneWouldBeCut) {
    test::kitApp();
    const QString whole = QStringLiteral("Filter URL, app, method, status, header");
    SearchField f(whole);
    f.setShortPrompt(QStringLiteral("Filter requests"));
    f.show();
    const int wide = f.edit()->fontMetrics().horizontalAdvance(whole) + 120;
    for (const auto& [width, want] :
         {std::pair{wide, whole}, std::pair{160, QStringLiteral("Filter requests")},
          std::pair{wide, whole}}) {
        f.resize(width, f.height());
        QCoreApplication::processEvents();
        EXPECT_EQ(f.edit()->placeholderText(), want) << width;
        const int room = f.edit()->contentsRect().width();
        EXPECT_LE(f.edit()->fontMetrics().horizontalAdvance(f.edit()->placeholderText()), room) << width;
    }
    EXPECT_EQ(f.edit()->toolTip(), whole);
}
