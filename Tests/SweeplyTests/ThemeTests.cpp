#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "Kit/ButtonStyle.hpp"
#include "Kit/Chip.hpp"
#include "Kit/Labels.hpp"
#include "Kit/Tinted.hpp"
#include "KitApp.hpp"

using namespace sweeply;

TEST(ThemeScheme, settingWinsAndUnknownDesktopIsLight) {
    struct Case {
        Appearance setting;
        std::optional<Scheme> desktop;
        Scheme want;
    };
    const Case cases[] = {
        {Appearance::system, Scheme::dark, Scheme::dark},
        {Appearance::system, Scheme::light, Scheme::light},
        {Appearance::system, std::nullopt, Scheme::light}, // no match falls back to light
        {Appearance::light, Scheme::dark, Scheme::light},
        {Appearance::dark, Scheme::light, Scheme::dark},
        {Appearance::dark, std::nullopt, Scheme::dark},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveScheme(c.setting, c.desktop), c.want);
}

TEST(ThemePalette, resolvesChannelsByScheme) {
    struct Case {
        Swatch swatch;
        Scheme scheme;
        QColor want;
    };
    const Case cases[] = {
        {Palette::text, Scheme::light, QColor(0x0F, 0x17, 0x16)},
        {Palette::text, Scheme::dark, QColor(0xF3, 0xF4, 0xF2)},
        {Palette::closeText, Scheme::light, QColor(0x8A, 0x42, 0x00)},
        {Palette::switchTint, Scheme::dark, QColor(0x2B, 0xA8, 0x98)},
        {Palette::amber, Scheme::dark, QColor(0xF5, 0xA5, 0x24)},
    };
    for (const auto& c : cases) {
        const QColor got = colorOf(c.swatch, c.scheme);
        EXPECT_EQ(got, c.want) << got.name().toStdString();
        EXPECT_EQ(got.alpha(), 255);
    }
    EXPECT_NEAR(tabShadow(Scheme::light).alphaF(), 0.12, 0.005);
    EXPECT_NEAR(tabShadow(Scheme::dark).alphaF(), 0.45, 0.005);
    EXPECT_EQ(tabShadow(Scheme::dark).rgb() & 0xFFFFFF, 0u);
}

TEST(ThemePalette, entriesThatShareValuesStayDistinctWhereTheyDiffer) {
    EXPECT_EQ(Palette::primaryFill, Palette::text);
    EXPECT_EQ(Palette::keepText, Palette::accent);
    EXPECT_EQ(Palette::selectedAccent, (Swatch{Palette::accent.dark, Palette::accent.light}));
    EXPECT_EQ(Palette::switchTint.light, Palette::accent.light);
    EXPECT_NE(Palette::switchTint.dark, Palette::accent.dark);
    for (auto s : {Palette::sidebarLine, Palette::cardLine, Palette::track, Palette::tabSelected})
        EXPECT_EQ(s.dark, 0x24302Eu);
}

TEST(ThemeToneColors, eachToneHasItsPair) {
    struct Case {
        Tone tone;
        Swatch fg, bg;
    };
    const Case cases[] = {
        {Tone::close, Palette::closeText, Palette::closeChip},
        {Tone::keep, Palette::keepText, Palette::keepChip},
        {Tone::neutral, Palette::textSecondary, Palette::neutralChip},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toneColors(c.tone).foreground, c.fg);
        EXPECT_EQ(toneColors(c.tone).background, c.bg);
    }
}

TEST(ButtonLook, disabledWinsOverPressed) {
    struct Case {
        ButtonKind kind;
        bool enabled, pressed;
        double want;
    };
    const Case cases[] = {
        {ButtonKind::primary, false, true, 0.4},   {ButtonKind::primary, false, false, 0.4},
        {ButtonKind::secondary, false, true, 0.4}, {ButtonKind::primary, true, true, 0.85},
        {ButtonKind::secondary, true, true, 0.7},  {ButtonKind::primary, true, false, 1},
        {ButtonKind::secondary, true, false, 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(buttonOpacity(c.kind, c.enabled, c.pressed), c.want);
}

namespace {
QColor pixel(QWidget& w, QPoint at) { return w.grab().toImage().pixelColor(at); }
} // namespace

TEST(ButtonLook, plainButtonsAreSecondaryAndPrimaryIsFilled) {
    test::kitApp();
    auto& theme = Theme::shared();
    theme.setAppearance(Appearance::light);
    QWidget root;
    Theme::sweeplyLook(&root);
    auto* layout = new QVBoxLayout(&root);
    auto* plain = new QPushButton(QStringLiteral("Keep"));
    auto* primary = new QPushButton(QStringLiteral("Close 3"));
    makePrimary(primary);
    layout->addWidget(plain);
    layout->addWidget(primary);
    root.show();
    EXPECT_EQ(buttonKind(plain), ButtonKind::secondary);
    EXPECT_GE(plain->sizeHint().height(), 28);
    EXPECT_GE(plain->sizeHint().width(), plain->fontMetrics().horizontalAdvance("Keep") + 24);
    const QPoint middle(primary->width() / 2, 2);
    EXPECT_EQ(pixel(*primary, middle), theme.color(Palette::primaryFill));
    // The secondary button has no fill: the page shows through at its centre top.
    EXPECT_EQ(pixel(*plain, QPoint(plain->width() / 2, 3)), theme.color(Palette::page));
    theme.setAppearance(Appearance::system);
}

TEST(ThemeLook, openWindowsRecolourWhenTheSchemeChanges) {
    test::kitApp();
    auto& theme = Theme::shared();
    theme.setAppearance(Appearance::light);
    QWidget root;
    root.resize(40, 40);
    Theme::sweeplyLook(&root);
    root.show();
    EXPECT_EQ(pixel(root, QPoint(20, 20)), colorOf(Palette::page, Scheme::light));
    theme.setAppearance(Appearance::dark);
    EXPECT_EQ(pixel(root, QPoint(20, 20)), colorOf(Palette::page, Scheme::dark));
    EXPECT_EQ(root.palette().color(QPalette::WindowText), colorOf(Palette::text, Scheme::dark));
    EXPECT_EQ(root.palette().color(QPalette::Highlight), colorOf(Palette::switchTint, Scheme::dark));
    theme.setAppearance(Appearance::system);
}

TEST(ChipLook, symbolOnlyWhenGivenAndLongTextStaysOnOneLine) {
    test::kitApp();
    Chip bare(QStringLiteral("Keep"), Tone::keep);
    Chip marked(QStringLiteral("Keep"), Tone::keep, std::string("checkmark"));
    Chip unknown(QStringLiteral("Keep"), Tone::keep, std::string("no.such.symbol"));
    EXPECT_GT(marked.sizeHint().width(), bare.sizeHint().width());
    EXPECT_EQ(unknown.sizeHint(), bare.sizeHint());
    Chip longer(QString(200, QLatin1Char('x')), Tone::neutral);
    EXPECT_EQ(longer.sizeHint().height(), bare.sizeHint().height());
    EXPECT_LT(longer.minimumSizeHint().width(), 80);
}

// Text colours come from the scheme in force, both for widgets made while it holds and after a live
// switch: labels, dialogs with their buttons, menus and drop-down lists.
TEST(ThemeLook, labelsDialogsAndMenusFollowTheSchemeAtStartAndLive) {
    test::kitApp();
    auto& theme = Theme::shared();
    for (const Scheme start : {Scheme::dark, Scheme::light}) {
        theme.setAppearance(start == Scheme::dark ? Appearance::dark : Appearance::light);
        QWidget root;
        Theme::sweeplyLook(&root);
        auto* layout = new QVBoxLayout(&root);
        auto* label = plainLabel(QStringLiteral("4:30 PM"), Fonts::body(), Palette::text);
        auto* retinted = plainLabel(QStringLiteral("Failed"), Fonts::body(), Palette::closeText);
        tint(retinted, QPalette::WindowText, Palette::textSecondary); // the last tint is the one kept
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("1"), QStringLiteral("2")});
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(retinted), static_cast<QWidget*>(combo)})
            layout->addWidget(w);
        root.show();
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("End learning mode?"), QString(), QMessageBox::Cancel,
                        &root);
        box.addButton(QStringLiteral("End"), QMessageBox::AcceptRole);
        box.ensurePolished();
        QMenu menu;
        menu.addAction(QStringLiteral("Copy"));
        menu.ensurePolished();
        combo->showPopup();
        QWidget* popup = combo->view()->window();

        for (const Scheme now : {start, opposite(start)}) {
            theme.setAppearance(now == Scheme::dark ? Appearance::dark : Appearance::light);
            SCOPED_TRACE(testing::Message() << "start " << int(start) << " now " << int(now));
            EXPECT_EQ(label->palette().color(QPalette::WindowText), colorOf(Palette::text, now));
            EXPECT_EQ(retinted->palette().color(QPalette::WindowText), colorOf(Palette::textSecondary, now));
            for (QWidget* w : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&menu), popup}) {
                SCOPED_TRACE(w->metaObject()->className());
                EXPECT_EQ(w->palette().color(QPalette::Window), colorOf(Palette::page, now));
                EXPECT_EQ(w->palette().color(QPalette::WindowText), colorOf(Palette::text, now));
                EXPECT_EQ(w->palette().color(QPalette::ButtonText), colorOf(Palette::text, now));
            }
        }
        combo->hidePopup();
    }
    theme.setAppearance(Appearance::system);
}

// The sort arrow points the way the values grow: a column sorted from high to low shows it pointing
// down. A header hands a descending column the "up" indicator, which the style turns round.
TEST(ButtonLook, theSortArrowPointsDownForAColumnRunningHighToLow) {
    test::kitApp();
    const auto ink = [](QStyleOptionHeader::SortIndicator indicator) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionHeader opt;
        opt.rect = image.rect();
        opt.sortIndicator = indicator;
        opt.palette.setColor(QPalette::ButtonText, Qt::black);
        opt.palette.setColor(QPalette::Text, Qt::black);
        opt.palette.setColor(QPalette::WindowText, Qt::black);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &opt, &p);
        p.end();
        // The ink of the arrow's first and last rows: the wide end is its base.
        std::vector<int> rows;
        for (int y = 0; y < 16; ++y) {
            int n = 0;
            for (int x = 0; x < 16; ++x)
                if (qGray(image.pixel(x, y)) < 200) ++n;
            if (n > 0) rows.push_back(n);
        }
        return rows.empty() ? std::pair{0, 0} : std::pair{rows.front(), rows.back()};
    };
    const auto [descTop, descBottom] = ink(QStyleOptionHeader::SortUp); // what a descending header asks for
    EXPECT_GT(descTop, descBottom) << "wide end up: the arrow points down";
    const auto [ascTop, ascBottom] = ink(QStyleOptionHeader::SortDown);
    EXPECT_LT(ascTop, ascBottom) << "wide end down: the arrow points up";
}
