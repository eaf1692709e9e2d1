#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Capture/LineSplitter.hpp"

using namespace sweeply;

namespace {

using Lines = std::vector<std::string>;

// Feeds the chunks in order and collects what each feed returned, joined.
Lines feedAll(LineSplitter& s, const std::vector<std::string>& chunks) {
    Lines all;
    for (const auto& c : chunks)
        for (auto& line : s.feed(c)) all.push_back(std::move(line));
    return all;
}

} // namespace

TEST(LineSplitter, splitsAtLineFeedsAcrossChunks) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines lines;
    };
    const Case cases[] = {
        {"three in one chunk", {"a\nb\nc\n"}, {"a", "b", "c"}},
        {"unfinished tail is held", {"a\nb"}, {"a"}},
        {"tail finished later", {"a\nb", "c", "d\n"}, {"a", "bcd"}},
        {"two line feeds give two empty lines", {"\n\n"}, {"", ""}},
        {"line feed alone ends the held line", {"ab", "\n"}, {"ab"}},
        {"carriage returns stay", {"a\r\n"}, {"a\r"}},
        {"empty chunk changes nothing", {"a", "", "\n"}, {"a"}},
    };
    for (const auto& c : cases) {
        LineSplitter s(64);
        EXPECT_EQ(feedAll(s, c.chunks), c.lines) << c.name;
    }
}

TEST(LineSplitter, dropsLinesOverTheLimitWhole) {
    const std::string max(8, 'x'), over(9, 'y');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines lines;
    };
    const Case cases[] = {
        {"exactly the limit is kept", {max + "\n"}, {max}},
        {"one byte more is dropped, the next line kept", {over + "\nok\n"}, {"ok"}},
        {"limit reached over several chunks", {"xxxx", "xxxx", "\n"}, {max}},
        {"limit passed over several chunks", {"yyyy", "yyyy", "y\nok\n"}, {"ok"}},
        // Far over the limit without a line feed, then its end and a good line.
        {"long run skipped up to its line feed", {over, over, over, "tail\nok\n"}, {"ok"}},
        {"line feed in the chunk that passes the limit", {"yyyyyy", "yyyyy\nok\n"}, {"ok"}},
        {"skipping ends at the first line feed only", {over + over, "z\n\nok\n"}, {"", "ok"}},
        {"good lines before an over-long one survive", {"a\n" + over, "\nb\n"}, {"a", "b"}},
    };
    for (const auto& c : cases) {
        LineSplitter s(8);
        EXPECT_EQ(feedAll(s, c.chunks), c.lines) << c.name;
    }
}
