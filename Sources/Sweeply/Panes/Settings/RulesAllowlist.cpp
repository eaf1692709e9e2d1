// The Allowlist tab of the Settings pane: the rows, their removal and the four ways to add.
#include <QAbstractItemView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "InstalledApps.hpp"
#include "Engine/Engine.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/PickerSheet.hpp"
#include "Kit/ReadingOrder.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Toast.hpp"
#include "Model/AllowCandidates.hpp"
#include "Panes/Settings/RulesView.hpp"
#include "Panes/Settings/SettingsWidgets.hpp"

namespace sweeply {

namespace {

// The file-or-folder chooser: both kinds can be picked, several at once; a double click still
// opens a folder, and "Keep" takes what is picked.
class PathsDialog : public QFileDialog {
  public:
    PathsDialog(QWidget* parent, const QString& start) : QFileDialog(parent) {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::Directory); // lists files too, and does not drop picked folders
        setDirectory(start);
        setLabelText(QFileDialog::Accept, QStringLiteral("Keep"));
        for (auto* view : findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    void accept() override {
        if (!selectedFiles().isEmpty()) QDialog::accept();
    }
};

} // namespace

void RulesView::removeAllowEntry(std::size_t index, const AllowEntry& e) {
    Config c = engine_->config();
    auto& list = Rules::listOf(c.allowlist, e.kind);
    // The row's position within its own list, checked against its value before anything goes.
    list = Rules::without(std::move(list), index, e.value);
    apply(std::move(c));
    if (e.kind == KeepKind::path) scanDisk();
}

void RulesView::removeAllowEntries() {
    const auto n = picks_.picked.size();
    const bool paths = Rules::anyPath(picks_.picked);
    Config c = engine_->config();
    c.allowlist = Rules::withoutPicks(std::move(c.allowlist), picks_.picked);
    const bool saved = engine_->update(std::move(c));
    if (toaster_) toaster_->setCurrent(Toast::make(Rules::savedText(Rules::removedText(n), saved), !saved));
    picks_.picked.clear();
    picksChanged();
    fill();
    if (paths) scanDisk();
}

void RulesView::addAllow(KeepKind kind, const std::vector<std::string>& values) {
    pathError_.reset();
    if (values.empty()) {
        if (tab_ == RulesTab::allowlist) fill();
        return;
    }
    Config c = engine_->config();
    for (const auto& v : values) c.allowlist.add(kind, v);
    apply(std::move(c));
}

void RulesView::addPaths(const std::vector<std::string>& paths) {
    pathError_.reset();
    std::vector<std::string> errors;
    bool unsaved = false;
    for (const auto& p : paths) {
        const auto check = Rules::checkPath(p, services_.home, engine_->config().allowlist.paths);
        if (check.error) {
            errors.push_back(*check.error);
            continue;
        }
        Config c = engine_->config();
        c.allowlist.add(KeepKind::path, *check.entry);
        unsaved |= !engine_->update(std::move(c));
    }
    if (!errors.empty()) {
        std::string joined;
        for (const auto& e : errors) joined += (joined.empty() ? "" : " ") + e;
        pathError_ = joined;
    }
    if (unsaved && toaster_) toaster_->setCurrent(Toast::make(Rules::notSaved, true));
    if (tab_ == RulesTab::allowlist) fill();
    if (errors.size() < paths.size()) scanDisk();
}

void RulesView::chooseAllowPaths() {
    pathError_.reset();
    fill();
    PathsDialog dialog(this, QString::fromStdString(services_.home));
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<std::string> paths;
    for (const auto& f : dialog.selectedFiles()) paths.push_back(f.toStdString());
    addPaths(paths);
}

void RulesView::chooseProgramFile() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Keep"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    addAllow(KeepKind::process, {Rules::standardized(dialog.selectedFiles().front().toStdString())});
}

PickerSheet* RulesView::openSheet(AddSheet which) {
    const auto& snapshot = engine_->snapshot();
    const Allowlist& allow = engine_->config().allowlist;
    PickerSheet::Options o;
    KeepKind kind = KeepKind::app;
    switch (which) {
    case AddSheet::apps:
        installed_.reset(); // read afresh for every opening
        o.title = QStringLiteral("Add apps");
        o.kind = ItemKind::idleApp;
        break;
    case AddSheet::processes:
        kind = KeepKind::process;
        o.title = QStringLiteral("Add processes");
        o.kind = ItemKind::background;
        if (snapshot) o.rows = AllowCandidates::processes(*snapshot, allow);
        o.chooseFile = [this, alive = alive_] {
            if (*alive) chooseProgramFile();
        };
        break;
    case AddSheet::sites:
        kind = KeepKind::site;
        o.title = QStringLiteral("Add sites");
        o.kind = ItemKind::tab;
        if (snapshot) o.rows = AllowCandidates::sites(*snapshot, allow);
        o.typedPlaceholder = QStringLiteral("Or type a site, for example example.com");
        break;
    }
    o.add = [this, alive = alive_, kind](std::vector<std::string> values) {
        if (*alive) addAllow(kind, values);
    };
    auto* sheet = new PickerSheet(std::move(o), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The Add button is built again when an entry is added; the focus goes to the one then shown.
    returnFocus(sheet, addButton_,
                [this, alive = alive_]() -> QWidget* { return *alive ? addButton_.data() : nullptr; });
    if (which == AddSheet::apps && services_.queue && !services_.home.empty()) {
        QPointer<PickerSheet> open = sheet;
        InstalledApps::scan(services_.home, *services_.queue,
                            [this, alive = alive_, open](std::vector<InstalledApp> apps) {
                                if (!*alive) return;
                                installed_ = std::move(apps);
                                if (!open) return; // the sheet closed before the apps were read
                                const auto& s = engine_->snapshot();
                                open->setRows(AllowCandidates::apps(s ? &*s : nullptr, *installed_,
                                                                    engine_->config().allowlist));
                            });
    }
    return sheet;
}

QWidget* RulesView::allowlist() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* intro = settingsText(QStringLiteral("Sweeply will never quit, close, stop or remove anything listed here."),
                               Palette::textSecondary);
    intro->setWordWrap(true);
    v->addWidget(intro);

    const Allowlist allow = engine_->config().allowlist;
    order_ = Rules::entries(allow);
    if (!order_.empty()) {
        auto* pickHeader = new PickHeader(
            [this] {
                picks_.clickAllShown(order_);
                picksChanged();
                fill();
            },
            {});
        pickHeader->setState(order_.size(), true, picks_.allShown(order_), 0);
        pickHeader_ = pickHeader;
        v->addWidget(pickHeader);
        v->addWidget(new TableHeader(8, {{QString(), 18.0},
                                         {QStringLiteral("KIND"), double(kindWidth())},
                                         {QStringLiteral("ENTRY"), std::nullopt},
                                         {QString(), 80.0}}));
    }
    std::vector<std::pair<std::string, QWidget*>> rows;
    const auto& snapshot = engine_->snapshot();
    static const std::vector<InstalledApp> none;
    bool unnamed = false;
    for (const auto kind : {KeepKind::app, KeepKind::process, KeepKind::site, KeepKind::path}) {
        const auto& list = Rules::listOf(allow, kind);
        const QString kindText = QString::fromStdString(Rules::kindText(kind));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const AllowEntry e{kind, list[i]};
            // Apps by their names; the stored id only where nothing names it.
            std::string shown = list[i];
            if (kind == KeepKind::app) {
                shown = AllowCandidates::appName(list[i], snapshot ? &*snapshot : nullptr, installed_ ? *installed_ : none);
                unnamed = unnamed || shown == list[i];
            }
            rows.emplace_back(Rules::kindText(kind) + "\n" + list[i],
                              entry(kindText, QString::fromStdString(shown), e, [this, i, e] { removeAllowEntry(i, e); }));
            v->addWidget(rows.back().second);
        }
    }
    animateNewRows(rows);
    if (unnamed && !installed_ && !namingApps_ && services_.queue && !services_.home.empty()) {
        namingApps_ = true;
        InstalledApps::scan(services_.home, *services_.queue, [this, alive = alive_](std::vector<InstalledApp> apps) {
            if (!*alive) return;
            namingApps_ = false;
            installed_ = std::move(apps);
            if (tab_ == RulesTab::allowlist) fill();
        });
    }

    auto* add = new QPushButton(QStringLiteral("Add"));
    addButton_ = add;
    auto* menu = new QMenu(add);
    menu->addAction(QStringLiteral("App…"), this, [this] { openSheet(AddSheet::apps)->open(); });
    menu->addAction(QStringLiteral("Running process…"), this, [this] { openSheet(AddSheet::processes)->open(); });
    menu->addAction(QStringLiteral("Site from open tabs…"), this, [this] { openSheet(AddSheet::sites)->open(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("File or folder…"), this, [this] { chooseAllowPaths(); });
    add->setMenu(menu);
    auto* row = new QHBoxLayout;
    row->addWidget(add);
    row->addStretch(1);
    v->addLayout(row);

    if (pathError_) {
        auto* error = settingsText(QString::fromStdString(*pathError_), Palette::closeText, Fonts::caption());
        error->setWordWrap(true);
        v->addWidget(error);
    }
    return w;
}

} // namespace sweeply
