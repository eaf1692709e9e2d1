#pragma once
#include <array>
#include <string_view>

namespace sweeply {

struct Action;

// What a row shows; chooses the symbol drawn when a row has no program icon.
enum class ItemKind {
    window,
    tab,
    idleApp,
    session,
    devServer,
    background,
    cpuHog,
    caches,
    logs,
    builds,
    packages,
    docker,
    downloads,
    trash,
    simulators,
    libraries,
    picked
};

inline constexpr std::array allItemKinds{
    ItemKind::window,    ItemKind::tab,        ItemKind::idleApp,   ItemKind::session, ItemKind::devServer,
    ItemKind::background, ItemKind::cpuHog,    ItemKind::caches,    ItemKind::logs,    ItemKind::builds,
    ItemKind::packages,  ItemKind::docker,     ItemKind::downloads, ItemKind::trash,   ItemKind::simulators,
    ItemKind::libraries, ItemKind::picked};

// The symbol name of a kind; names are looked up by the kit's symbol drawing.
std::string_view symbol(ItemKind);
// The kind of a planned action: by its rule, and for disk actions by the rule of its job.
ItemKind itemKind(const Action&);

} // namespace sweeply
