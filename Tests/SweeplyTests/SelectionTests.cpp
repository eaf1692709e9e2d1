#include <gtest/gtest.h>

#include <set>

#include "Kit/Selection.hpp"

using namespace sweeply;

namespace {
using Set = std::unordered_set<std::string>;
std::set<std::string> sorted(const Set& s) { return {s.begin(), s.end()}; }
const std::vector<std::string> order = {"a", "b", "c", "d", "e"};
} // namespace

TEST(Plural, onlyOneIsSingular) {
    struct Case {
        std::int64_t n;
        std::string noun;
        std::optional<std::string> nouns;
        std::string want;
    };
    const Case cases[] = {
        {1, "tab", {}, "1 tab"},
        {0, "tab", {}, "0 tabs"},
        {2, "process", "processes", "2 processes"},
        {1, "process", "processes", "1 process"},
        {-1, "file", {}, "-1 files"},
        {1234567, "item", {}, "1234567 items"}, // no grouping
    };
    for (const auto& c : cases) EXPECT_EQ(plural(c.n, c.noun, c.nouns), c.want);
}

TEST(SelectionRange, runsBetweenAnchorAndTargetEitherWay) {
    using Order = std::vector<std::string>;
    struct Case {
        const char* name;
        std::optional<std::string> anchor;
        std::string target;
        Order want;
    };
    const Case cases[] = {
        {"no anchor", std::nullopt, "c", {"c"}},
        {"anchor no longer shown", "z", "c", {"c"}},
        {"target not shown", "b", "z", {"z"}},
        {"downward", "b", "d", {"b", "c", "d"}},
        {"upward gives the same run", "d", "b", {"b", "c", "d"}},
        {"anchor is target", "c", "c", {"c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Selection::range(c.anchor, c.target, order), c.want) << c.name;
    // The first occurrence counts when an id repeats.
    EXPECT_EQ(Selection::range<std::string>("a", "c", {"x", "a", "c", "a"}), (Order{"a", "c"}));
}

TEST(SelectionClick, shiftRunsTickAndUntickAndLeaveOthersAlone) {
    struct Case {
        const char* name;
        std::string clicked;
        bool on, shift;
        std::optional<std::string> anchor;
        Set picked;
        Set want;
    };
    const Case cases[] = {
        {"plain tick", "c", true, false, "a", {"x"}, {"x", "c"}},
        {"plain untick", "c", false, false, "a", {"c", "d"}, {"d"}},
        {"shift tick fills the run", "d", true, true, "b", {"x"}, {"x", "b", "c", "d"}},
        {"shift untick clears the run, hidden pick stays", "b", false, true, "d", {"a", "b", "d", "e", "x"},
         {"a", "e", "x"}},
        {"shift without anchor changes only the row", "c", true, true, std::nullopt, {}, {"c"}},
        {"shift from a hidden anchor changes only the row", "c", true, true, "gone", {"a"}, {"a", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted(Selection::click(c.clicked, c.on, c.shift, c.anchor, order, c.picked)), sorted(c.want))
            << c.name;
}

TEST(SelectionPicks, anchorMovesOnEveryClickSoShiftClicksChain) {
    Picks<std::string> p;
    p.toggle("b", true, false, order);
    EXPECT_EQ(p.anchor, "b");
    p.toggle("d", true, true, order); // b..d
    EXPECT_EQ(p.anchor, "d");
    p.toggle("e", true, true, order); // extends from d, the row clicked just before
    EXPECT_EQ(sorted(p.picked), (std::set<std::string>{"b", "c", "d", "e"}));
    p.toggle("c", false, true, order); // unticks e..c
    EXPECT_EQ(sorted(p.picked), (std::set<std::string>{"b"}));
    EXPECT_EQ(p.anchor, "c");
}

TEST(SelectionPicks, selectAllShownCountsOnlyShownRows) {
    const std::vector<std::string> shown = {"b", "c"};
    struct Case {
        const char* name;
        Set picked;
        AllShown state;
        Set afterClick;
    };
    const Case cases[] = {
        {"none shown picked, hidden picks ignored", {"a", "e"}, AllShown::off, {"a", "b", "c", "e"}},
        {"some shown picked", {"a", "b"}, AllShown::mixed, {"a", "b", "c"}},
        {"all shown picked: off, hidden stay", {"a", "b", "c"}, AllShown::on, {"a"}},
    };
    for (const auto& c : cases) {
        Picks<std::string> p{.picked = c.picked, .anchor = "e"};
        EXPECT_EQ(p.allShown(shown), c.state) << c.name;
        p.clickAllShown(shown);
        EXPECT_EQ(sorted(p.picked), sorted(c.afterClick)) << c.name;
        EXPECT_EQ(p.anchor, "e") << c.name;
    }
    Picks<std::string> p{.picked = {"a", "b", "x"}};
    p.selectPlanned({"b", "c"});
    EXPECT_EQ(sorted(p.picked), (std::set<std::string>{"b", "c"}));
}

TEST(SelectionHeader, showsOnlyOverRowsWithSomethingToOffer) {
    struct Case {
        std::size_t shown;
        bool selectAll;
        std::size_t planned;
        bool want;
    };
    const Case cases[] = {{0, true, 3, false}, {4, false, 0, false}, {4, true, 0, true}, {4, false, 1, true}};
    for (const auto& c : cases) EXPECT_EQ(pickHeaderShown(c.shown, c.selectAll, c.planned), c.want);
}

TEST(BulkBarKey, firstPresentInViewOrderWins) {
    std::vector<std::optional<BulkBarState>> published = {std::nullopt, BulkBarState{.count = 2},
                                                          BulkBarState{.count = 5}};
    ASSERT_TRUE(firstBulkBar(published));
    EXPECT_EQ(firstBulkBar(published)->count, 2);
    EXPECT_FALSE(firstBulkBar({std::nullopt, std::nullopt}));
    EXPECT_FALSE(firstBulkBar({}));
}
