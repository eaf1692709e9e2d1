#include "Panes/Network/Requests/RequestsTable.hpp"

#include <QLabel>
#include <QMenu>
#include <QTableView>

#include "Capture/FlowStore.hpp"

namespace sweeply {

class RequestsModel {};

RequestsTable::RequestsTable(FlowStore& store, Actions actions, QWidget* parent)
    : QWidget(parent), store_(store), actions_(std::move(actions)), model_(nullptr), view_(new QTableView(this)),
      empty_(new QWidget(this)), emptyTitle_(new QLabel(empty_)), emptyHint_(new QLabel(empty_)) {}

RequestsTable::~RequestsTable() = default;

void RequestsTable::setRows(std::shared_ptr<const std::vector<RequestRow>>, const AppNames& names, bool storeEmpty) {
    names_ = names;
    storeEmpty_ = storeEmpty;
}
void RequestsTable::setCaptureState(const CaptureState& state) { state_ = state; }
void RequestsTable::setSelection(std::optional<std::uint64_t> id) { selection_ = id; }
void RequestsTable::setSortOrder(std::vector<RowOrder> order) { sortOrder_ = std::move(order); }
std::unique_ptr<QMenu> RequestsTable::menuFor(std::uint64_t) { return nullptr; }

} // namespace sweeply
