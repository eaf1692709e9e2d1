#include "Panes/Processes/ProcessesPane.hpp"
#include "Kit/Labels.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "AppActivation.hpp"
#include "Engine/Engine.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/Card.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Reveal.hpp"
#include "Kit/RowList.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "Kit/Toast.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Processes/ProcessRows.hpp"
#include "Panes/Processes/ProcessTexts.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/TerminalFocus.hpp"
#include "WindowServer.hpp"

namespace sweeply {

namespace {

const QString storeKey = QStringLiteral("processesTab");

QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }


ProcFilter storedFilter() {
    return parseProcFilter(QSettings().value(storeKey).toString().toStdString()).value_or(ProcFilter::planned);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<TableHeader::Column> headerColumns() {
    const auto lead = Qt::AlignLeading | Qt::AlignVCenter;
    const auto trail = Qt::AlignTrailing | Qt::AlignVCenter;
    return {{"", 18, lead},
            {"", 12, lead},
            {"", 20, lead},
            {"PROCESS", std::nullopt, lead},
            {"TERMINAL", 72, lead},
            {"PID", 52, trail},
            {"CPU", 44, trail},
            {"RSS", 72, trail},
            {"NEXT RUN", ProcessColumns::chipWidth(), lead},
            {"", ProcessColumns::linkWidth(), lead}};
}

} // namespace

ProcessesPane::Hooks ProcessesPane::desktopHooks() {
    Hooks h;
    h.activate = [](std::int32_t pid) { return activateApp(pid); };
    h.showTerminal = [](const Proc& proc, const RunningApp& host, const Snapshot& snapshot) {
        Focus focus(sharedWindowServer());
        return TerminalFocus::show(proc, host, snapshot, focus);
    };
    h.reveal = [](const std::string& path) { Reveal::show(path); };
    h.openFolder = [](const std::string& folder) {
        // Only ever a folder reaches the URL handler, so nothing is opened as a document.
        if (isFolder(folder)) Reveal::desktop().openFolder(folder);
    };
    h.openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    h.home = QDir::homePath().toStdString();
    h.usageReader = [] { return TopUsageReader::shared(); }; // the Top usage card's thread too
    return h;
}

ProcessesPane::ProcessesPane(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster, Hooks hooks,
                             QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), toaster_(std::move(toaster)), hooks_(std::move(hooks)),
      filter_(storedFilter()), actions_(engine_, toaster_), rows_(std::make_unique<ProcessRowsModel>()) {
    auto* header = new QWidget;
    auto* hl = new QVBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(16);
    hl->addWidget(plainLabel(QStringLiteral("Processes"), Fonts::pageTitle(), Palette::text));
    tabs_ = new PillTabs(QStringLiteral("Show"));
    tabs_->onSelect = [this](const QString& value) {
        if (auto f = parseProcFilter(value.toStdString())) setFilter(*f);
    };
    hl->addWidget(tabs_, 0, Qt::AlignLeading);

    layout_ = new PaneLayout(header, [this] { return makeBody(); }, q(toRaw(filter_)), false);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(layout_, 1);
    // The bar sits under the list rather than over it, so it never covers the last rows.
    bar_ = new BulkBar;
    bar_->hide();
    root->addWidget(bar_, 0, Qt::AlignHCenter);
    root->addSpacing(16);

    // Never inside a bar button's own action: the bar's state is replaced only once that has returned.
    actions_.changed = [this] { later_.schedule(); };
    const auto later = [this] { later_.schedule(); };
    for (const char* field : {"snapshot", "plan", "skipped", "config", "diskScan", "activity", "running"})
        tokens_.push_back(engine_->observers().observe(field, later));
    refresh();
}

ProcessesPane::~ProcessesPane() {
    for (const auto t : tokens_) engine_->observers().remove(t);
    actions_.changed = nullptr;
}

QWidget* ProcessesPane::makeBody() {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);

    empty_ = plainLabel({}, Fonts::body(), Palette::textSecondary);
    v->addWidget(empty_);

    auto* inner = new QWidget;
    auto* iv = new QVBoxLayout(inner);
    iv->setContentsMargins(0, 0, 0, 0);
    iv->setSpacing(0);
    pickHeader_ = new PickHeader(nullptr, [this] { actions_.selectPlanned(*model_); });
    iv->addWidget(pickHeader_);
    iv->addWidget(new TableHeader(ProcessColumns::spacing, headerColumns()));
    list_ = new RowList;
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setUniformItemSizes(false);
    list_->setMouseTracking(true);
    list_->viewport()->setAutoFillBackground(false);
    list_->setModel(rows_.get());
    ProcessRowHooks rowHooks{
        .picked = [this](std::int32_t pid) { return actions_.picks.contains(pid); },
        .expanded = [this](std::int32_t pid) { return actions_.expanded.contains(pid); },
        .pick = [this](std::int32_t pid, bool on, bool shift) { actions_.toggle(pid, on, shift, *model_); },
        .toggleExpanded = [this](std::int32_t pid) { actions_.toggleExpanded(pid); },
        .reveal = [this](const std::string& path) { if (hooks_.reveal) hooks_.reveal(path); },
        .openFolder = [this](const std::string& folder) { if (hooks_.openFolder) hooks_.openFolder(folder); },
        .openLink = [this](const GroupCells& g) { openLink(g); },
    };
    auto* delegate = new ProcessRowDelegate(std::move(rowHooks), list_);
    list_->setItemDelegate(delegate);
    list_->setKeyRole(processKeyRole);
    list_->parts = [delegate](const QModelIndex& i, const QRect& r) { return delegate->parts(i, r); };
    list_->activate = [delegate](const QModelIndex& i) { delegate->activate(i); };
    ThinScrollBar::apply(list_);
    iv->addWidget(list_, 1);
    card_ = card(inner);
    v->addWidget(card_, 1);

    auto* caption = plainLabel(q(ProcessesView::otherUsersCaption), Fonts::caption(), Palette::textSecondary);
    caption->setWordWrap(true);
    v->addWidget(caption);
    return body;
}

void ProcessesPane::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    readQuickCpu();
}

void ProcessesPane::readQuickCpu() {
    if (reading_ || !hooks_.usageReader) return;
    if (!reader_) reader_ = hooks_.usageReader();
    if (!reader_) return;
    // The processes the list can show: those of the last sample.
    const auto& snapshot = engine_->snapshot();
    if (!snapshot) return;
    std::vector<std::int32_t> pids;
    pids.reserve(snapshot->procs.size());
    for (const auto& p : snapshot->procs) pids.push_back(p.pid);
    reading_ = true;
    using Clock = std::chrono::steady_clock;
    QPointer<ProcessesPane> self = this;
    // Each answer comes on the reader's thread and is handed back to the main thread.
    const auto onMain = [self](auto job) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, job = std::move(job)]() mutable {
                if (self) job(*self);
            },
            Qt::QueuedConnection);
    };
    reader_->read(pids, [onMain, pids](UsageMeasure first) mutable {
        onMain([onMain, pids = std::move(pids), first = std::move(first), at = Clock::now()](ProcessesPane& pane) mutable {
            QTimer::singleShot(250, &pane, [&pane, onMain, pids = std::move(pids), first = std::move(first), at]() mutable {
                pane.reader_->read(std::move(pids), [onMain, first = std::move(first), at](UsageMeasure second) mutable {
                    const double gap = std::chrono::duration<double>(Clock::now() - at).count();
                    onMain([rates = TopUsage::rates(first, second, gap)](ProcessesPane& pane) mutable {
                        pane.quickCpu_ = std::move(rates);
                        pane.reading_ = false;
                        pane.refresh();
                    });
                });
            });
        });
    });
}

void ProcessesPane::setFilter(ProcFilter f) {
    QSettings().setValue(storeKey, q(toRaw(f)));
    if (hooks_.tabRemembered) hooks_.tabRemembered();
    if (f == filter_) return;
    filter_ = f;
    actions_.filterChanged();
    refresh();
    layout_->setResetKey(q(toRaw(filter_)));
    redraw(true);
}

void ProcessesPane::refresh() {
    model_ = std::make_shared<const ProcessesModel>(
        ProcessesModel::build({engine_->snapshot(), engine_->plan(), engine_->skipped(), engine_->config(),
                               engine_->diskScan(), engine_->activity(), filter_, hooks_.home, &quickCpu_}));
    actions_.prune(*model_);
    std::vector<PillTabs::Tab> tabs;
    const QLocale locale;
    for (std::size_t i = 0; i < allProcFilters.size(); ++i) {
        const auto f = allProcFilters[i];
        PillTabs::Tab t{.value = q(toRaw(f)), .title = q(toRaw(f)), .help = q(helpText(f))};
        if (model_->counts[i]) t.count = locale.toString(qlonglong(*model_->counts[i]));
        tabs.push_back(std::move(t));
    }
    tabs_->setTabs(std::move(tabs));
    tabs_->setSelection(q(toRaw(filter_)));
    redraw(true);
    askIfNeeded();
}

void ProcessesPane::redraw(bool rowsChanged) {
    if (!list_) return;
    const auto empty = model_->emptyText();
    empty_->setText(empty ? QString::fromStdString(*empty) : QString());
    empty_->setVisible(empty.has_value());
    card_->setVisible(model_->hasSnapshot && !empty);
    if (rowsChanged) {
        const int at = list_->verticalScrollBar()->value();
        rows_->reset(model_, actions_.expanded);
        list_->verticalScrollBar()->setValue(at);
    }
    list_->viewport()->update();
    pickHeader_->setState(model_->pickOrder.size(), false, AllShown::off, model_->plannedPicks.size());

    auto state = actions_.bar(model_->plannedActions);
    if (state) bar_->setState(std::move(*state));
    bar_->setVisible(state.has_value());
}

void ProcessesPane::askIfNeeded() {
    if (asking_ || !isVisible()) return;
    QPointer<ProcessesPane> self = this;
    if (actions_.confirmStop) {
        asking_ = true;
        const auto n = actions_.picks.picked.size();
        QMessageBox box(this);
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(ProcessesView::stopTitle(n)));
        box.setInformativeText(q(ProcessesView::stopMessage));
        auto* stop = box.addButton(QStringLiteral("Stop"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        if (!self) return;
        asking_ = false;
        if (box.clickedButton() == stop)
            actions_.stopNow();
        else
            actions_.confirmStop = false;
        return later_.schedule();
    }
    if (!actions_.confirmKeep.empty()) {
        asking_ = true;
        QMessageBox box(this);
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(ProcessesView::keepTitle(actions_.confirmKeep)));
        box.setInformativeText(
            QString::fromStdString(ProcessesView::keepMessage(actions_.confirmKeep, engine_->snapshot())));
        auto* keep = box.addButton(QStringLiteral("Keep"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        if (!self) return;
        asking_ = false;
        if (box.clickedButton() == keep)
            actions_.keepPicked();
        actions_.confirmKeep.clear();
        return later_.schedule();
    }
}

void ProcessesPane::openLink(const GroupCells& g) {
    const auto& link = g.link;
    if (link.kind == ProcLink::Kind::port) {
        if (hooks_.openUrl) hooks_.openUrl("http://localhost:" + std::to_string(link.port));
        return;
    }
    if (link.kind != ProcLink::Kind::app) return;
    const bool own = link.pid == g.main.pid;
    // A process run from a terminal: the window holding its terminal, else the terminal's app.
    const Proc* proc = nullptr;
    const RunningApp* host = nullptr;
    const auto& snapshot = engine_->snapshot();
    if (!own && snapshot) {
        for (const auto& p : snapshot->procs)
            if (p.pid == g.main.pid) proc = &p;
        for (const auto& a : snapshot->apps)
            if (a.pid == link.pid) host = &a;
    }
    const bool ok = proc && host && hooks_.showTerminal ? hooks_.showTerminal(*proc, *host, *snapshot)
                                                        : hooks_.activate && hooks_.activate(link.pid);
    if (own && !ok) toaster_->setCurrent(Toast::make("Couldn't show " + link.name + ": it's no longer open", true));
}

QWidget* makeProcessesPane(const PaneContext& context) {
    auto hooks = ProcessesPane::desktopHooks();
    hooks.tabRemembered = context.tabRemembered;
    return new ProcessesPane(context.engine, context.toaster, std::move(hooks));
}

} // namespace sweeply
