#include "Capture/JsonTree.hpp"

#include "Base/Json.hpp"
#include "Capture/JsonText.hpp"

namespace sweeply {

JSONNode JSONNode::node(const std::string& label, const std::string& path, const JsonDocument& value) {
    JSONNode out{.id = path, .label = label, .value = {}, .children = std::nullopt};
    if (value.is_object()) {
        out.value = "{" + std::to_string(value.size()) + "}";
        std::vector<JSONNode> children;
        children.reserve(value.size());
        std::size_t i = 0;
        for (const auto& [name, member] : value.items())
            children.push_back(node(name, path + "." + std::to_string(i++), member));
        out.children = std::move(children);
    } else if (value.is_array()) {
        out.value = "[" + std::to_string(value.size()) + "]";
        std::vector<JSONNode> children;
        children.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            children.push_back(node(std::to_string(i), path + "." + std::to_string(i), value[i]));
        out.children = std::move(children);
    } else if (value.is_string()) {
        out.value = "\"" + value.get_ref<const std::string&>() + "\"";
    } else if (value.is_boolean()) {
        out.value = value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
        out.value = JsonText::number(value);
    } else {
        out.value = "null";
    }
    return out;
}

} // namespace sweeply
