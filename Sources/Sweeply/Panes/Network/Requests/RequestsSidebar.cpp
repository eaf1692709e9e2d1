#include "Panes/Network/Requests/RequestsSidebar.hpp"

#include <QScrollArea>

#include "Capture/FlowStore.hpp"

namespace sweeply {

RequestsSidebar::RequestsSidebar(FlowStore& store, QWidget* parent)
    : QWidget(parent), store_(store), scroll_(new QScrollArea(this)) {}

RequestsSidebar::~RequestsSidebar() = default;

void RequestsSidebar::setCounts(const SidebarCounts& counts) { counts_ = counts; }
void RequestsSidebar::setPick(const SidebarPick& pick) { pick_ = pick; }

void RequestsSidebar::toggle(FlowStore& store, const SidebarPick& pin) {
    auto pins = store.pins();
    if (!pins.erase(pin)) pins.insert(pin);
    store.setPins(std::move(pins));
}

} // namespace sweeply
