#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "Kit/PaneLayout.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/TableHeader.hpp"
#include "KitApp.hpp"

using namespace sweeply;

TEST(TableHeaderLayout, fixedColumnsKeepTheirWidthAndFlexibleOnesShareTheRest) {
    using Col = TableHeader::Column;
    using Cells = std::vector<std::pair<double, double>>;
    struct Case {
        double width, spacing;
        std::vector<Col> columns;
        Cells cells;
    };
    const Case cases[] = {
        {500, 10, {{"NAME"}, {"CPU", 60, Qt::AlignTrailing}, {"", 80}}, {{0, 340}, {350, 60}, {420, 80}}},
        {500, 10, {{"A"}, {"B", 100}, {"C"}}, {{0, 190}, {200, 100}, {310, 190}}},
        {100, 10, {{"A"}, {"B", 200}}, {{0, 0}, {10, 200}}}, // no room left: the flexible one is empty
        {300, 0, {{"", 50}}, {{0, 50}}},                       // an empty title still takes its width
        {300, 8, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TableHeader::layout(c.width, c.spacing, c.columns), c.cells);
}

TEST(PillTabsWidget, selectionBelongsToTheCallerAndTabsSpeakTheirCounts) {
    test::kitApp();
    PillTabs bar("Processes filter");
    std::vector<QString> pressed;
    bar.onSelect = [&](const QString& v) { pressed.push_back(v); };
    bar.setTabs({{"planned", "Planned", "3", "What the next run does"}, {"all", "All"}});
    bar.setSelection("nothing");
    bar.show();
    EXPECT_EQ(bar.accessibleName(), "Processes filter");
    EXPECT_TRUE(bar.pillRect().isEmpty()); // no tab matches: no pill
    EXPECT_FALSE(bar.button("planned")->isChecked());
    EXPECT_EQ(bar.button("planned")->accessibleName(), "Planned, 3");
    EXPECT_EQ(bar.button("all")->accessibleName(), "All");
    EXPECT_EQ(bar.button("planned")->toolTip(), "What the next run does");
    EXPECT_EQ(bar.button("all")->toolTip(), "");

    bar.button("all")->click();
    bar.button("all")->click(); // pressing the selected tab writes the same value again
    EXPECT_EQ(pressed, (std::vector<QString>{"all", "all"}));
    EXPECT_TRUE(bar.button("all")->isChecked());
    EXPECT_FALSE(bar.button("planned")->isChecked());

    // New counts for the same tabs land in the buttons there, which the user may have focused.
    auto* planned = bar.button("planned");
    bar.setTabs({{"planned", "Planned", "4", "What the next run does now"}, {"all", "All"}});
    EXPECT_EQ(bar.button("planned"), planned);
    EXPECT_EQ(planned->accessibleName(), "Planned, 4");
    EXPECT_EQ(planned->toolTip(), "What the next run does now");
    EXPECT_TRUE(bar.button("all")->isChecked());

    // A long title makes the bar wider; it never shrinks its titles.
    const int before = bar.sizeHint().width();
    bar.setTabs({{"planned", "Planned", "3"}, {"all", "All of the processes on this machine"}});
    EXPECT_GT(bar.sizeHint().width(), before);
    bar.setTabs({});
    EXPECT_EQ(bar.sizeHint(), QSize(8, 8)); // only the padded frame
}

TEST(PaneLayoutWidget, columnShadowAndResetKey) {
    test::kitApp();
    int built = 0;
    auto* header = new QLabel("Disk");
    PaneLayout pane(
        header,
        [&] {
            ++built;
            auto* w = new QWidget;
            w->setMinimumHeight(3000);
            return w;
        },
        QString("rules"), true);
    pane.resize(1500, 700);
    pane.show();
    EXPECT_EQ(built, 1);
    // Header and body columns: 1160 wide with their padding, from the leading edge.
    EXPECT_EQ(header->mapTo(&pane, QPoint(0, 0)).x(), 28);
    EXPECT_EQ(header->width(), 1160 - 56);
    EXPECT_EQ(pane.body()->width(), 1160 - 56);
    EXPECT_EQ(pane.edgeOpacity(), 0);

    auto* bar = pane.scrollArea()->verticalScrollBar();
    bar->setValue(1);
    EXPECT_TRUE(pane.scrolled());
    EXPECT_EQ(pane.edgeOpacity(), 1);
    bar->setValue(0);
    EXPECT_FALSE(pane.scrolled());

    bar->setValue(2000);
    pane.setResetKey(QString("rules")); // same key: same body
    EXPECT_EQ(built, 1);
    pane.setResetKey(QString("files"));
    EXPECT_EQ(built, 2);
    EXPECT_EQ(pane.scrollArea()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(pane.scrolled());

    pane.resize(900, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(header->width(), 900 - 56); // narrower than the column: full width
}

TEST(PaneLayoutWidget, bodyThatScrollsByItselfIsNotLimitedAndNeverShaded) {
    test::kitApp();
    auto* header = new QLabel("Requests");
    PaneLayout pane(header, [] { return new QWidget; }, 0, false);
    pane.resize(1500, 700);
    pane.show();
    EXPECT_EQ(pane.scrollArea(), nullptr);
    EXPECT_EQ(pane.body()->width(), 1500 - 56);
    EXPECT_EQ(header->width(), 1160 - 56);
    EXPECT_EQ(pane.edgeOpacity(), 0);
}
