#include "Kit/ItemKind.hpp"

#include "Records/Actions.hpp"

namespace sweeply {

std::string_view symbol(ItemKind k) {
    switch (k) {
    case ItemKind::window: return "macwindow";
    case ItemKind::tab: return "square.on.square";
    case ItemKind::idleApp: return "app.dashed";
    case ItemKind::session: return "terminal";
    case ItemKind::devServer: return "server.rack";
    case ItemKind::background: return "gearshape.2";
    case ItemKind::cpuHog: return "flame";
    case ItemKind::caches: return "archivebox";
    case ItemKind::logs: return "doc.text";
    case ItemKind::builds: return "hammer";
    case ItemKind::packages: return "shippingbox";
    case ItemKind::docker: return "shippingbox.circle";
    case ItemKind::downloads: return "arrow.down.circle";
    case ItemKind::trash: return "trash";
    case ItemKind::simulators: return "iphone";
    case ItemKind::libraries: return "books.vertical";
    case ItemKind::picked: return "doc.on.doc";
    }
    return "doc.on.doc";
}

namespace {
ItemKind diskKind(DiskRule r) {
    switch (r) {
    case DiskRule::caches: return ItemKind::caches;
    case DiskRule::logs: return ItemKind::logs;
    case DiskRule::derivedData: return ItemKind::builds;
    case DiskRule::packageCaches: return ItemKind::packages;
    case DiskRule::docker: return ItemKind::docker;
    case DiskRule::downloads: return ItemKind::downloads;
    case DiskRule::trash: return ItemKind::trash;
    case DiskRule::simulators: return ItemKind::simulators;
    case DiskRule::builds: return ItemKind::builds;
    case DiskRule::libraries: return ItemKind::libraries;
    }
    return ItemKind::picked;
}
} // namespace

ItemKind itemKind(const Action& a) {
    switch (a.rule) {
    case Rule::window: return ItemKind::window;
    case Rule::session: return ItemKind::session;
    case Rule::devServer: return ItemKind::devServer;
    case Rule::appNoWindows:
    case Rule::appUnused: return ItemKind::idleApp;
    case Rule::background: return ItemKind::background;
    case Rule::cpuHog: return ItemKind::cpuHog;
    case Rule::tab:
    case Rule::browserWindow: return ItemKind::tab;
    case Rule::disk: break;
    }
    // Files picked by hand carry a job without a rule.
    if (a.disk && a.disk->rule) return diskKind(*a.disk->rule);
    return ItemKind::picked;
}

} // namespace sweeply
