#include "Panes/PaneContext.hpp"
#include "Kit/Labels.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "Kit/PaneLayout.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

namespace {
QLabel* plain(const QString& text, const QFont& font, Swatch colour) { return plainLabel(text, font, colour, true); }
} // namespace

QWidget* makePane(Pane pane, const PaneContext& ctx) {
    switch (pane) {
    case Pane::overview: return makeOverviewPane(ctx);
    case Pane::windows: return makeWindowsPane(ctx);
    case Pane::processes: return makeProcessesPane(ctx);
    case Pane::disk: return makeDiskPane(ctx);
    case Pane::network: return makeNetworkPane(ctx);
    case Pane::rules: return makeSettingsPane(ctx);
    }
    return placeholderPane(pane);
}

QWidget* placeholderPane(Pane p, const QString& empty) {
    auto* header = new QWidget;
    auto* hl = new QVBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(4);
    const auto title = toRaw(p);
    hl->addWidget(plain(QString::fromUtf8(title.data(), qsizetype(title.size())), Fonts::pageTitle(), Palette::text));
    return new PaneLayout(
        header,
        [empty] {
            auto* body = new QWidget;
            auto* bl = new QVBoxLayout(body);
            bl->setContentsMargins(0, 0, 0, 0);
            if (!empty.isEmpty()) bl->addWidget(plain(empty, Fonts::body(), Palette::textSecondary));
            bl->addStretch();
            return body;
        },
        QVariant(empty), false);
}

} // namespace sweeply
