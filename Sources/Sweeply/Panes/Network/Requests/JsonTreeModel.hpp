#pragma once
// The rows of a JSON tree for an outline: the root's children at the top level, each row a label
// column and a value column; objects and arrays expand.
#include <QAbstractItemModel>
#include <memory>
#include <unordered_map>

#include "Capture/JsonTree.hpp"

namespace sweeply {

class JsonTreeModel : public QAbstractItemModel {
  public:
    explicit JsonTreeModel(std::shared_ptr<const JSONNode> root, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex&, int role) const override;

    // The node a row shows; null for an invalid index.
    const JSONNode* node(const QModelIndex&) const;

  private:
    struct Place {
        const JSONNode* parent;
        int row;
    };
    const std::vector<JSONNode>* children(const QModelIndex& parent) const;

    std::shared_ptr<const JSONNode> root_;
    // Filled as rows are asked for, so a large tree costs only what is expanded.
    mutable std::unordered_map<const JSONNode*, Place> places_;
};

} // namespace sweeply
