#include <gtest/gtest.h>

#include "Model/SpaceRows.hpp"

using namespace sweeply;

namespace {

SpaceInfo space(std::int64_t id, std::string display, std::int64_t type = 0, bool current = false,
                std::optional<std::string> name = std::nullopt,
                std::optional<ScreenFrame> frame = std::nullopt) {
    return SpaceInfo{id, std::move(display), type, current, std::move(name), frame};
}
WindowInfo window(std::uint32_t id, std::string app) {
    return WindowInfo{.id = id, .pid = 1, .app = std::move(app)};
}

std::vector<std::string> ids(const std::vector<SpaceDisplay>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.id);
    return out;
}

} // namespace

TEST(SpacesShortName, dropsLeadingMakerWord) {
    struct Case {
        const char* name;
        const char* shortName;
    };
    const Case cases[] = {
        {"Built-in Retina Display", "Built-in"},
        {"DELL U2720Q", "U2720Q"},
        {"lg  Ultra Fine", " Ultra Fine"},
        {"Dell", "Dell"},
        {"Studio Display", "Studio Display"},
        {"  LG HDR", "HDR"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Spaces::shortName(c.name), c.shortName) << c.name;
}

TEST(SpacesDisplays, orderedTopRowLeftToRightThenUnframed) {
    const std::vector<SpaceInfo> spaces{
        space(1, "noframe"),
        space(2, "right", 0, false, "LG Right", ScreenFrame{1000, 0, 1000, 800}),
        space(3, "left", 0, false, std::nullopt, ScreenFrame{0, 100, 1000, 800}),
        space(4, "above", 0, false, "Above", ScreenFrame{500, 900, 800, 600}),
        space(5, "right", 0, false, "ignored, not first"),
    };
    const auto ds = Spaces::displays(spaces);
    EXPECT_EQ(ids(ds), (std::vector<std::string>{"above", "left", "right", "noframe"}));
    EXPECT_EQ(ds[1].name, "Display 2");
    EXPECT_EQ(ds[2].name, "LG Right");
    EXPECT_EQ(ds[2].shortName, "Right");
    EXPECT_EQ(ds[3].name, "Display 4");
    EXPECT_TRUE(Spaces::displays({}).empty());
}

TEST(SpacesRows, labelsCountsAndEmptiness) {
    const std::vector<SpaceInfo> spaces{
        space(10, "B", 0, true, "Second", ScreenFrame{2000, 0, 100, 100}),
        space(1, "A", 0, true, "Main", ScreenFrame{0, 0, 100, 100}),
        space(2, "A", 4),
        space(3, "A"),
        space(4, "A", 4),
        space(11, "B"),
    };
    const std::vector<WindowInfo> windows{window(100, "Mail"), window(101, "Notes"), window(102, "Mail"),
                                          window(103, "Dock")};
    const Spaces::WindowSpaces ws{{100, {2}}, {101, {2}}, {102, {1}}, {103, {1, 3, 10, 11}}};
    const auto rows = Spaces::rows(spaces, ws, windows);
    ASSERT_EQ(rows.size(), 6u);
    std::vector<std::string> labels;
    for (const auto& r : rows) labels.push_back(r.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Workspace 1", "Full screen \u00B7 Mail", "Workspace 2",
                                                "Full screen", "Workspace 1", "Workspace 2"}));
    EXPECT_EQ(rows[0].windowIDs, (std::vector<std::uint32_t>{102, 103}));
    EXPECT_FALSE(rows[0].empty);
    EXPECT_EQ(rows[1].apps, (std::vector<std::string>{"Mail", "Notes"}));
    EXPECT_EQ(rows[1].windows, 2);
    EXPECT_TRUE(rows[2].empty);  // only a window shown on every Space
    EXPECT_FALSE(rows[3].empty); // full screen is never empty
    EXPECT_TRUE(rows[5].empty);

    // Labels: with two displays the display's names are added; a window on several Spaces is
    // "All workspaces", as the rows name each "Workspace N".
    const auto ds = Spaces::displays(spaces);
    const auto labelsOf = Spaces::windowLabels(rows, ds, ws);
    EXPECT_EQ(labelsOf.at(100), (WindowSpaceLabel{"Full screen \u00B7 Mail \u00B7 Main",
                                                  "Full screen \u00B7 Mail \u00B7 Main"}));
    EXPECT_EQ(labelsOf.at(103), (WindowSpaceLabel{"All workspaces", "All workspaces"}));
    const auto single = Spaces::windowLabels(rows, {ds[0]}, {{102, {1}}, {104, {}}, {105, {99}}});
    EXPECT_EQ(single, (std::map<std::uint32_t, WindowSpaceLabel>{{102, {"Workspace 1", "Workspace 1"}}}));
}

TEST(SpacesAction, shownOwnWindowsOrMissionControl) {
    const Spaces::WindowSpaces ws{{1, {5}}, {2, {5}}, {3, {5, 6}}};
    SpaceRow row{.id = 5, .current = false, .windowIDs = {3, 1, 2}};
    EXPECT_EQ(Spaces::ownWindows(row, ws), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(Spaces::action(row, ws, {}), SpaceAction::goTo(1));
    const std::map<std::uint32_t, Date> focused{
        {1, dateFromSeconds(100)}, {2, dateFromSeconds(200)}, {3, dateFromSeconds(900)}};
    EXPECT_EQ(Spaces::action(row, ws, focused), SpaceAction::goTo(2));
    const std::map<std::uint32_t, Date> tie{{1, dateFromSeconds(100)}, {2, dateFromSeconds(100)}};
    EXPECT_EQ(Spaces::action(row, ws, tie), SpaceAction::goTo(1));
    SpaceRow shared{.id = 6, .windowIDs = {3}};
    EXPECT_EQ(Spaces::action(shared, ws, focused), SpaceAction::missionControl());
    shared.current = true;
    EXPECT_EQ(Spaces::action(shared, ws, focused), SpaceAction::shown());
}
