#include <gtest/gtest.h>

#include <QPushButton>

#include "Kit/PickerSheet.hpp"
#include "KitApp.hpp"

using namespace sweeply;

TEST(PickerSheetValues, sortedTicksThenTheTypedHostOnce) {
    struct Case {
        std::set<std::string> picked;
        std::string typed;
        bool typing;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {{"b", "a", "C"}, "", false, {"C", "a", "b"}}, // code-point order, not the user's
        {{"a"}, "example.com", false, {"a"}},         // no typing field: the text is ignored
        {{}, "  *.Example.COM/path ", true, {"example.com"}},
        {{"example.com"}, "https://EXAMPLE.com/", true, {"example.com"}},
        {{"a"}, "   ", true, {"a"}},
        {{"z.org"}, "a.org, b.org", true, {"z.org"}},                 // never split, and no site name
        {{}, "*", true, {}},                                          // every site is no site
        {{}, std::string(240, 'a'), true, {}},                        // longer than a name's part
        {{"z.org"}, "https://a.org/x", true, {"z.org", "a.org"}},      // appended, not sorted in
    };
    for (const auto& c : cases) EXPECT_EQ(PickerSheet::values(c.picked, c.typed, c.typing), c.values) << c.typed;
}

TEST(PickerSheetFilter, titleOrNoteCaseInsensitivelyInTheCallersOrder) {
    const std::vector<AllowCandidate> rows = {
        {"org.web", "Safari Web", "installed"},
        {"term", "Terminal", "running"},
        {"/usr/bin/node", "node", "/usr/bin/node"},
        {"cafe", "Caf\u00e9 Bar", "installed"},
    };
    struct Case {
        QString query;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"", {"org.web", "term", "/usr/bin/node", "cafe"}},
        {"saf", {"org.web"}},
        {"RUN", {"term"}},          // the note alone
        {"usr/bin", {"/usr/bin/node"}},
        {QString::fromUtf8("CAF\u00c9"), {"cafe"}},
        {" web", {"org.web"}},      // not trimmed
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& r : PickerSheet::filtered(rows, c.query)) got.push_back(r.value);
        EXPECT_EQ(got, c.values) << c.query.toStdString();
    }
    EXPECT_TRUE(PickerSheet::filtered(std::nullopt, "").empty());
}

TEST(PickerSheetWidget, countsWhatItAddsAndAddsNothingOnCancel) {
    test::kitApp();
    std::vector<std::vector<std::string>> added;
    PickerSheet::Options o{.title = "Add sites",
                           .kind = ItemKind::tab,
                           .rows = std::vector<AllowCandidate>{
                               {"b.org", "b.org", "3 tabs"},
                               {"a.org", "a.org", "1 tab"},
                               {"kept.org", "kept.org", "2 tabs", std::nullopt, true, "careful"},
                           },
                           .typedPlaceholder = QString("Type a site"),
                           .add = [&](std::vector<std::string> v) { added.push_back(v); }};
    PickerSheet sheet(o);
    EXPECT_EQ(sheet.size(), QSize(420, 480));
    EXPECT_EQ(sheet.addButtonText(), "Add");
    EXPECT_FALSE(sheet.addEnabled());

    sheet.tick("b.org", true);
    sheet.tick("a.org", true);
    sheet.setTyped("  A.org ");
    EXPECT_EQ(sheet.addButtonText(), "Add 2"); // the typed site is ticked already
    sheet.setQuery("zzz");
    EXPECT_EQ(sheet.listState(), "Nothing matches.");
    sheet.setQuery("");
    EXPECT_EQ(sheet.listState(), "rows");
    EXPECT_EQ(sheet.addButtonText(), "Add 2"); // ticks survive the filter

    sheet.reject();
    EXPECT_TRUE(added.empty());

    PickerSheet again(o);
    again.tick("b.org", true);
    again.tick("a.org", true);
    again.findChild<QPushButton*>("add")->click();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], (std::vector<std::string>{"a.org", "b.org"}));
}

TEST(PickerSheetWidget, readingStillAddsATypedSite) {
    test::kitApp();
    std::vector<std::string> added;
    PickerSheet sheet({.title = "Add sites",
                       .kind = ItemKind::tab,
                       .typedPlaceholder = QString("Type a site"),
                       .add = [&](std::vector<std::string> v) { added = v; }});
    EXPECT_EQ(sheet.listState(), QString::fromUtf8("Reading\u2026"));
    sheet.setTyped("https://Example.com/a");
    EXPECT_EQ(sheet.addButtonText(), "Add 1");
    sheet.findChild<QPushButton*>("add")->click();
    EXPECT_EQ(added, (std::vector<std::string>{"example.com"}));

    // What is no site name says why and adds nothing.
    struct Case {
        std::string typed;
        const char* error;
    };
    const Case cases[] = {
        {"*", "\"*\" is not a site: type a site's name, for example example.com."},
        {std::string(240, 'a'), "Each part of a site name between dots has at most 63 characters."},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(63, 'd') + ".com",
         "A site name has at most 253 characters."},
        {"exa mple.com", "A site name has only letters, digits, hyphens and dots."},
        {"example.com", ""},
        {"bücher.example", ""}, // international names are names
        {"", ""},
    };
    for (const auto& c : cases) {
        sheet.setTyped(QString::fromStdString(c.typed));
        EXPECT_EQ(sheet.typedError().toStdString(), c.error) << c.typed;
        EXPECT_EQ(sheet.addEnabled(), std::string(c.error).empty() && !c.typed.empty()) << c.typed;
    }

    PickerSheet empty({.title = "Add apps", .rows = std::vector<AllowCandidate>{}, .add = [](auto) {}});
    EXPECT_EQ(empty.listState(), "Nothing to add.");
}
