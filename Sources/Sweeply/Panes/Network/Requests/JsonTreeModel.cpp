#include "Panes/Network/Requests/JsonTreeModel.hpp"

#include "Kit/Theme.hpp"

namespace sweeply {

JsonTreeModel::JsonTreeModel(std::shared_ptr<const JSONNode> root, QObject* parent)
    : QAbstractItemModel(parent), root_(std::move(root)) {}

const JSONNode* JsonTreeModel::node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const JSONNode*>(index.internalPointer()) : nullptr;
}

const std::vector<JSONNode>* JsonTreeModel::children(const QModelIndex& parent) const {
    const JSONNode* n = parent.isValid() ? node(parent) : root_.get();
    return n && n->children ? &*n->children : nullptr;
}

QModelIndex JsonTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const auto* list = children(parent);
    if (!list || row < 0 || row >= static_cast<int>(list->size()) || column < 0 || column > 1) return {};
    const JSONNode* child = &(*list)[static_cast<std::size_t>(row)];
    places_.try_emplace(child, Place{parent.isValid() ? node(parent) : nullptr, row});
    return createIndex(row, column, const_cast<JSONNode*>(child));
}

QModelIndex JsonTreeModel::parent(const QModelIndex& child) const {
    const auto it = places_.find(node(child));
    if (it == places_.end() || !it->second.parent) return {};
    const auto up = places_.find(it->second.parent);
    if (up == places_.end()) return {};
    return createIndex(up->second.row, 0, const_cast<JSONNode*>(it->second.parent));
}

int JsonTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    const auto* list = children(parent);
    return list ? static_cast<int>(list->size()) : 0;
}

int JsonTreeModel::columnCount(const QModelIndex&) const {
    return 2;
}

bool JsonTreeModel::hasChildren(const QModelIndex& parent) const {
    // An empty object or array still shows as expandable.
    if (!parent.isValid()) return rowCount(parent) > 0;
    const JSONNode* n = node(parent);
    return parent.column() == 0 && n && n->children.has_value();
}

QVariant JsonTreeModel::data(const QModelIndex& index, int role) const {
    const JSONNode* n = node(index);
    if (!n) return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(index.column() == 0 ? n->label : n->value);
    if (role == Qt::ForegroundRole && index.column() == 0) return Theme::shared().color(Palette::textSecondary);
    return {};
}

} // namespace sweeply
