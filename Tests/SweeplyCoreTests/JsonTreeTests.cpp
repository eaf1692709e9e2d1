#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Capture/JsonTree.hpp"

using namespace sweeply;

namespace {

JSONNode tree(std::string_view document) {
    return JSONNode::node("root", "root", JsonDocument::parse(document));
}

// "id label value" per node, depth first, so that a whole tree compares as one list.
void flatten(const JSONNode& n, std::vector<std::string>& out) {
    out.push_back(n.id + " " + n.label + " " + n.value + (n.children ? "" : " ·"));
    if (n.children)
        for (const auto& c : *n.children) flatten(c, out);
}
std::vector<std::string> rows(std::string_view document) {
    std::vector<std::string> out;
    flatten(tree(document), out);
    return out;
}

} // namespace

TEST(JsonTree, idsArePositionsInDocumentOrder) {
    // "·" marks a leaf (no child list).
    struct Case {
        std::string document;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {R"({"b":1,"a":[true,null]})",
         {"root root {2}", "root.0 b 1 ·", "root.1 a [2]", "root.1.0 0 true ·", "root.1.1 1 null ·"}},
        {"{}", {"root root {0}"}},
        {"[]", {"root root [0]"}},
        {R"({"x.y":{"a.b":2}})", {"root root {1}", "root.0 x.y {1}", "root.0.0 a.b 2 ·"}},
        // Members as the document has them, never sorted.
        {R"({"b":0,"é":0,"B":0,"a":0})",
         {"root root {4}", "root.0 b 0 ·", "root.1 é 0 ·", "root.2 B 0 ·", "root.3 a 0 ·"}},
        {R"("say \"hi\"")", {"root root \"say \"hi\"\" ·"}},
        {"[true,1,1.0,1.5,-2,null,18446744073709551615]",
         {"root root [7]", "root.0 0 true ·", "root.1 1 1 ·", "root.2 2 1 ·", "root.3 3 1.5 ·", "root.4 4 -2 ·",
          "root.5 5 null ·", "root.6 6 18446744073709551615 ·"}},
        {"false", {"root root false ·"}},
        {"null", {"root root null ·"}},
        {"42", {"root root 42 ·"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(rows(c.document), c.rows);
    }
}

TEST(JsonTree, emptyContainersHaveAPresentEmptyChildListAndLabelsDoNotCompare) {
    EXPECT_EQ(tree("{}").children, std::vector<JSONNode>{});
    EXPECT_EQ(tree("[]").children, std::vector<JSONNode>{});
    EXPECT_EQ(tree("1").children, std::nullopt);

    EXPECT_EQ(JSONNode::node("one", "p", JsonDocument(1)), JSONNode::node("other", "p", JsonDocument(1)));
    EXPECT_NE(JSONNode::node("one", "p", JsonDocument(1)), JSONNode::node("one", "q", JsonDocument(1)));
    EXPECT_NE(tree(R"({"a":[1]})"), tree(R"({"a":[2]})"));
}
