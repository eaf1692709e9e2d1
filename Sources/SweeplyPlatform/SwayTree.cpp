#include "SwayTree.hpp"

#include "Base/Json.hpp"

namespace sweeply::SwayTree {

namespace {

using nlohmann::json;

ScreenFrame frameOf(const json& node) {
    const auto r = node.find("rect");
    if (r == node.end() || !r->is_object()) return {};
    const auto num = [&](const char* k) {
        const auto it = r->find(k);
        return it != r->end() && it->is_number() ? it->get<double>() : 0.0;
    };
    return ScreenFrame{num("x"), num("y"), num("width"), num("height")};
}

std::string text(const json& node, const char* key) {
    const auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Walk {
    Layout out;
    bool focusFound = false;
    bool mistyped = false;

    void node(const json& n, std::optional<std::size_t> workspace) {
        if (!n.is_object()) return;
        const auto type = text(n, "type");
        if (type == "workspace") {
            // The scratchpad lives on a workspace of the hidden output "__i3".
            if (text(n, "name") == "__i3_scratch") {
                workspace.reset();
            } else {
                workspace = out.workspaces.size();
                out.workspaces.push_back(text(n, "name"));
                if (n.value("focused", false)) out.current = workspace;
            }
        } else if (type == "output" && text(n, "name") != "__i3") {
            out.outputs.push_back(Output{text(n, "name"), frameOf(n)});
        }
        const auto pid = n.find("pid");
        const bool view = (type == "con" || type == "floating_con") && pid != n.end() && pid->is_number_integer();
        // An id of another type fails the tree like any mistyped field; a number no integer holds is no
        // id a command could name, so that container is no window we can act on.
        if (const auto it = n.find("id"); it != n.end() && !it->is_number()) mistyped = true;
        const auto id = jsonio::integerAt<std::int64_t>(n, "id");
        if (view && id) {
            Window w{.id = *id, .title = text(n, "name"), .workspace = workspace, .frame = frameOf(n)};
            if (const auto p = jsonio::integerOf<std::int32_t>(*pid); p && *p > 0) w.pid = *p;
            w.xwayland = text(n, "shell") == "xwayland";
            w.appID = text(n, "app_id");
            if (w.appID.empty())
                if (const auto props = n.find("window_properties"); props != n.end() && props->is_object())
                    w.appID = text(*props, "class");
            w.focused = n.value("focused", false);
            if (w.focused) out.current = workspace;
            out.windows.push_back(std::move(w));
        }
        for (const char* children : {"nodes", "floating_nodes"})
            if (const auto c = n.find(children); c != n.end() && c->is_array())
                for (const auto& child : *c) node(child, workspace);
    }
};

} // namespace

std::optional<Layout> parse(std::string_view text) {
    // The walk recurses once per level: a tree nested past the bound is refused before it is built.
    const auto tree = parseJson(text);
    if (!tree || !tree->is_object() || !tree->contains("nodes")) return std::nullopt;
    Walk walk;
    try {
        walk.node(*tree, std::nullopt);
    } catch (const json::exception&) {
        return std::nullopt; // a field of an unexpected type
    }
    if (walk.mistyped) return std::nullopt;
    return std::move(walk.out);
}

} // namespace sweeply::SwayTree
