#include "Panes/Network/Requests/RequestsTab.hpp"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "Capture/ProxyController.hpp"
#include "Engine/Engine.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Card.hpp"
#include "Kit/ClearLayout.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Timers.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Network/Requests/CaptureSetupSheet.hpp"
#include "Panes/Network/Requests/FlowDetail.hpp"
#include "Panes/Network/Requests/RequestsSidebar.hpp"
#include "Panes/Network/Requests/RequestsSymbols.hpp"
#include "Panes/Network/Requests/RequestsTabModel.hpp"
#include "Panes/Network/Requests/RequestsTable.hpp"
#include "Panes/Network/Requests/SslRulesPopover.hpp"
#include "Panes/PaneContext.hpp"

namespace sweeply {

namespace Model = RequestsTabModel;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* text(const QString& s, Swatch color, const QFont& font = Fonts::body(), bool wrap = false) {
    auto* l = new QLabel(s);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(wrap);
    tint(l, QPalette::WindowText, color);
    return l;
}

} // namespace

// The resize handle on top of the drawer: a hairline along its top edge and a small grip.
class RequestsTab::Handle : public QWidget {
  public:
    explicit Handle(RequestsTab* tab) : tab_(tab) {
        setFixedHeight(12);
        setCursor(Qt::SizeVerCursor);
        setAccessibleName(QStringLiteral("Resize request panel"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = Theme::shared();
        p.fillRect(QRectF(0, 0, width(), 1), t.color(Palette::cardLine));
        p.setPen(Qt::NoPen);
        p.setBrush(t.color(Palette::controlLine));
        p.drawRoundedRect(QRectF(width() / 2.0 - 18, height() / 2.0 - 2, 36, 4), 2, 2);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) pressY_ = e->globalPosition().y();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!pressY_) return;
        const double moved = e->globalPosition().y() - *pressY_;
        if (!tab_->dragStart_ && std::abs(moved) < 1) return;
        tab_->dragDrawer(moved);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        pressY_.reset();
        tab_->endDrag();
    }

  private:
    RequestsTab* tab_;
    std::optional<double> pressY_;
};

// The table above the drawer; the drawer takes its clamped height from the bottom.
class RequestsTab::MainArea : public QWidget {
  public:
    MainArea(RequestsTab* tab, QWidget* table, QWidget* drawer) : tab_(tab), table_(table), drawer_(drawer) {
        table_->setParent(this);
        drawer_->setParent(this);
        setMinimumHeight(int(Model::minTable));
    }
    double drawerShown() const { return Model::drawerHeight(tab_->drawerHeight_, height()); }
    void relayout() {
        const int h = drawer_->isVisibleTo(this) ? int(drawerShown()) : 0;
        table_->setGeometry(0, 0, width(), std::max(0, height() - h));
        drawer_->setGeometry(0, height() - h, width(), h);
    }

  protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }

  private:
    RequestsTab* tab_;
    QWidget* table_;
    QWidget* drawer_;
};

RequestsTab::RequestsTab(RequestsTabSetup setup, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)), trustRunner_(ActionRunner::create()),
      installRunner_(ActionRunner::create()), putBackRunner_(ActionRunner::create()) {
    if (!setup_.timers) ownTimers_ = std::make_unique<QtTimerSource>();
    timers_ = setup_.timers ? setup_.timers : ownTimers_.get();
    QSettings settings;
    showSidebar_ = settings.value(sidebarKey, true).toBool();
    drawerHeight_ = settings.value(drawerKey, Model::defaultDrawer).toDouble();
    auto& store = setup_.proxy->store();
    lastPins_ = store.pins();

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);

    toolbar_ = new RequestsToolbar(setup_.engine, setup_.proxy, setup_.toaster,
                                   {.toggleSidebar = [this] { toggleSidebar(); },
                                    .clear = [this] { clear(); },
                                    .exportHAR = [this] { exportHAR(); },
                                    .openSetup = setup_.openSetup ? std::function<void()>([this] { setup_.openSetup(this); })
                                                                  : std::function<void()>(),
                                    .filterChanged = [this](const QString& t) { filterTyped(t); }});
    toolbar_->setSidebarShown(showSidebar_);
    v->addWidget(toolbar_);

    errorLine_ = text({}, Palette::closeText, Fonts::callout(), true);
    v->addWidget(errorLine_);

    {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        h->addWidget(new SymbolMark("exclamationmark.shield", Palette::closeText, 18));
        h->addWidget(text(QStringLiteral("Sweeply's certificate isn't trusted, so HTTPS stays encrypted."), Palette::text,
                          Fonts::body(), true),
                     1);
        auto* trust = new ActionButton(
            QStringLiteral("Trust certificate\u2026"),
            [weak = std::weak_ptr(setup_.proxy)](ActionRunner::Finish finish) {
                const auto proxy = weak.lock();
                if (!proxy) return finish(ActionOutcome::fail());
                proxy->trustCertificate();
                finish(Model::trustOutcome(proxy->lastError()));
            },
            nullptr, trustRunner_);
        trust->setBusyText(QStringLiteral("Trusting\u2026"));
        trust->setOnFill(true);
        makePrimary(trust->button());
        h->addWidget(trust);
        certBanner_ = card(row);
        v->addWidget(certBanner_);
    }
    {
        // Shown whatever the capture does: stopping did not undo what a lost helper left switched.
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        h->addWidget(new SymbolMark("exclamationmark.circle", Palette::closeText, 18));
        h->addWidget(text(QString::fromUtf8(Model::leftSwitchedText), Palette::text, Fonts::body(), true), 1);
        auto* putBack = new ActionButton(
            QString::fromUtf8(Model::leftSwitchedAction),
            [weak = std::weak_ptr(setup_.proxy)](ActionRunner::Finish finish) {
                const auto proxy = weak.lock();
                if (!proxy) return finish(ActionOutcome::fail());
                proxy->restoreProxySettings([weak, finish] {
                    const auto p = weak.lock();
                    finish(p ? Model::putBackOutcome(p->proxyLeftSwitched(), p->lastError())
                             : ActionOutcome::fail());
                });
            },
            nullptr, putBackRunner_);
        putBack->setBusyText(QStringLiteral("Putting back\u2026"));
        putBack->setOnFill(true);
        putBack->setObjectName(QStringLiteral("putBack"));
        makePrimary(putBack->button());
        h->addWidget(putBack);
        leftSwitchedBanner_ = card(row);
        v->addWidget(leftSwitchedBanner_);
    }

    devices_ = new QVBoxLayout;
    devices_->setSpacing(10);
    v->addLayout(devices_);

    {
        auto* body = new QWidget;
        checklist_ = new QVBoxLayout(body);
        checklist_->setContentsMargins(0, 0, 0, 0);
        checklist_->setSpacing(12);
        notCapturing_ = card(body);
        v->addWidget(notCapturing_);
    }

    // The split view: sidebar beside the table and its drawer, in one card.
    sidebar_ = new RequestsSidebar(store);
    sidebar_->setMinimumWidth(170);
    sidebar_->setMaximumWidth(280);
    sidebar_->onPick = [this](const SidebarPick& p) { setPick(p); };
    table_ = new RequestsTable(store, {
                                          .copy = [this](const std::string& t) { copy(t); },
                                          .enableSSL = [this](const std::string& h) { enableSSL(h); },
                                          .neverDecrypt = [this](const std::string& h) { neverDecrypt(h); },
                                          .toggle = [this](const SidebarPick& pin) {
                                              RequestsSidebar::toggle(setup_.proxy->store(), pin);
                                          },
                                          .rules = [this] { return setup_.engine->config().proxyRules(); },
                                          .selected = [this](std::optional<std::uint64_t> id) { select(id); },
                                          .closeDetail = [this] { return closeOpenDrawer(); },
                                          .sorted = [this](const std::vector<RowOrder>& o) { setSort(o); },
                                      });
    drawerPanel_ = new QWidget;
    drawerPanel_->setAutoFillBackground(true);
    tint(drawerPanel_, QPalette::Window, Palette::cardBG);
    auto* dv = new QVBoxLayout(drawerPanel_);
    dv->setContentsMargins(0, 0, 0, 0);
    dv->setSpacing(0);
    handle_ = new Handle(this);
    dv->addWidget(handle_);
    drawerPanel_->hide();
    main_ = new MainArea(this, table_, drawerPanel_);

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(main_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({200, 800});
    auto* splitCard = new Card;
    // Inset enough that the rounded corners stay clear of the sidebar and the table.
    splitCard->content()->setContentsMargins(6, 6, 6, 6);
    splitCard->content()->addWidget(splitter_);
    split_ = splitCard;
    v->addWidget(split_, 1);
    v->addStretch(0);

    auto watch = [this](Observers& o, const char* field, std::function<void()> f) {
        tokens_.emplace_back(&o, o.observe(field, std::move(f)));
    };
    watch(store.observers(), "revision", [this] { redraw(); });
    watch(store.observers(), "pins", [this] {
        const auto& pins = setup_.proxy->store().pins();
        if (pins == lastPins_) return;
        lastPins_ = pins;
        pick_ = Model::pickAfterPins(pick_, pins);
        redraw();
        checkSelection();
    });
    for (const char* f : {"state", "lastError", "certTrusted", "pendingDevices", "helperApproval",
                          "systemProxy", "systemProxyApplied", "proxyLeftSwitched", "routingRefused"})
        watch(setup_.proxy->observers(), f, [this] { redraw(); });
    watch(setup_.engine->observers(), "snapshot", [this] { redraw(); });
    watch(setup_.engine->observers(), "config", [this] { redrawDrawer(); });

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) setup_.proxy->refreshHelperApproval();
    });
    redraw();
}

RequestsTab::~RequestsTab() {
    *alive_ = false;
    for (auto [observers, token] : tokens_) observers->remove(token);
}

QWidget* RequestsTab::drawerHandle() const { return handle_; }

std::vector<QWidget*> RequestsTab::deviceCards() const {
    std::vector<QWidget*> out;
    for (int i = 0; i < devices_->count(); ++i)
        if (auto* w = devices_->itemAt(i)->widget()) out.push_back(w);
    return out;
}

void RequestsTab::redraw() {
    auto& store = setup_.proxy->store();
    const auto& snapshot = setup_.engine->snapshot();
    const std::optional<Date> taken = snapshot ? std::optional(snapshot->at) : std::nullopt;
    memo_.update({.revision = store.revision(),
                  .filter = query_.toStdString(),
                  .pick = pick_,
                  .pins = store.pins(),
                  .sort = sort_,
                  .snapshot = taken},
                 {.revision = store.revision(), .pins = store.pins(), .snapshot = taken}, store,
                 snapshot ? &*snapshot : nullptr);
    redrawBody();
}

void RequestsTab::redrawBody() {
    auto& proxy = *setup_.proxy;
    const bool empty = proxy.store().log().byID().empty();
    const bool capturing = proxy.state().capturingState() != nullptr;
    const auto body = Model::body(capturing, empty, proxy.certTrusted());
    toolbar_->setEmpty(empty);

    const auto error = Model::errorLine(
        proxy.state(), proxy.lastError(),
        Model::notSwitchedLine(proxy.state(), proxy.systemProxy(), proxy.systemProxyApplied(),
                               proxy.helperApproval(), proxy.helperRefusal(), proxy.routingRefused()));
    errorLine_->setVisible(error.has_value());
    if (error) errorLine_->setText(q(*error));
    certBanner_->setVisible(body.certBanner);
    leftSwitchedBanner_->setVisible(proxy.proxyLeftSwitched());
    redrawDevices();
    notCapturing_->setVisible(body.notCapturing);
    split_->setVisible(!body.notCapturing);
    if (body.notCapturing) {
        redrawChecklist();
    } else {
        sidebar_->setVisible(showSidebar_);
        sidebar_->setCounts(memo_.counts());
        sidebar_->setPick(pick_);
        table_->setCaptureState(proxy.state());
        table_->setSortOrder(sort_);
        table_->setRows(memo_.sharedRows(), memo_.names(), empty);
        table_->setSelection(selection_);
    }
    redrawDrawer();
}

void RequestsTab::redrawDevices() {
    const auto& pending = setup_.proxy->pendingDevices();
    if (pending == shownDevices_) return;
    shownDevices_ = pending;
    clearLayout(devices_);
    for (const auto& ip : pending) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        h->addWidget(new SymbolMark("iphone", Palette::textSecondary, 18));
        h->addWidget(text(QStringLiteral("Device %1 wants to use Sweeply's proxy.").arg(q(ip)), Palette::text,
                          Fonts::body(), true),
                     1);
        auto* deny = new QPushButton(QStringLiteral("Deny"));
        deny->setFlat(true);
        connect(deny, &QPushButton::clicked, this, [this, ip] { setup_.proxy->denyDevice(ip); });
        auto* allow = new QPushButton(QStringLiteral("Allow"));
        makePrimary(allow);
        connect(allow, &QPushButton::clicked, this, [this, ip] { setup_.proxy->allowDevice(ip); });
        h->addWidget(deny);
        h->addWidget(allow);
        auto* c = card(row);
        c->setAccessibleName(q(ip));
        devices_->addWidget(c);
    }
}

QWidget* RequestsTab::checklistRow(const QString& label, bool ok, QWidget* fix) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(ok ? new SymbolMark("checkmark.circle.fill", Palette::accent, 16)
                    : new SymbolMark("exclamationmark.circle", Palette::closeText, 16));
    h->addWidget(text(label, Palette::text));
    if (!ok && fix) h->addWidget(fix);
    h->addStretch(1);
    return row;
}

void RequestsTab::redrawChecklist() {
    const auto& proxy = *setup_.proxy;
    const auto key = std::make_tuple(proxy.helperApproval(), proxy.helperRefusal(), proxy.certTrusted(), proxy.lastError());
    if (shownChecklist_ == key) return;
    shownChecklist_ = key;
    clearLayout(checklist_);
    checklist_->addWidget(
        text(QStringLiteral("Capture HTTP and HTTPS traffic from this computer's apps, terminals and "
                            "phones on your network. HTTPS is only decrypted for the hosts you "
                            "add to SSL Proxying."),
             Palette::textSecondary, Fonts::body(), true));

    QWidget* helperFix = nullptr;
    switch (Model::helperFix(proxy.helperApproval())) {
    case Model::HelperFix::none: break;
    case Model::HelperFix::start:
    case Model::HelperFix::install: {
        const bool start = Model::helperFix(proxy.helperApproval()) == Model::HelperFix::start;
        auto* install = new ActionButton(
            start ? QStringLiteral("Start helper") : QStringLiteral("Install helper"),
            [weak = std::weak_ptr(setup_.proxy)](ActionRunner::Finish finish) {
                const auto p = weak.lock();
                if (!p) return finish(ActionOutcome::fail());
                p->registerHelper();
                finish(Model::installOutcome(p->lastError()));
            },
            nullptr, installRunner_);
        install->setBusyText(start ? QStringLiteral("Starting\u2026") : QStringLiteral("Installing\u2026"));
        install->setObjectName(QStringLiteral("install"));
        helperFix = install;
        break;
    }
    }
    if (const auto label = Model::helperRowLabel(proxy.helperApproval(), proxy.helperRefusal()))
        checklist_->addWidget(checklistRow(q(*label), proxy.helperApproval() == HelperApproval::enabled, helperFix));

    auto* certFix = new QWidget;
    auto* fh = new QHBoxLayout(certFix);
    fh->setContentsMargins(0, 0, 0, 0);
    fh->setSpacing(8);
    auto* trust = new ActionButton(
        QStringLiteral("Trust"),
        [weak = std::weak_ptr(setup_.proxy)](ActionRunner::Finish finish) {
            const auto p = weak.lock();
            if (!p) return finish(ActionOutcome::fail());
            p->trustCertificate();
            finish(Model::trustOutcome(p->lastError()));
        },
        nullptr, trustRunner_);
    trust->setBusyText(QStringLiteral("Trusting\u2026"));
    trust->setObjectName(QStringLiteral("trust"));
    fh->addWidget(trust);
    fh->addWidget(text(QStringLiteral("Made on first capture, then trusted from Setup\u2026"), Palette::textSecondary,
                       Fonts::caption()));
    checklist_->addWidget(checklistRow(q(Model::certificateRowLabel(proxy.certTrusted())),
                                       proxy.certTrusted(), proxy.certTrusted() ? nullptr : certFix));
    if (proxy.certTrusted()) certFix->deleteLater();
    if (proxy.lastError()) checklist_->addWidget(text(q(*proxy.lastError()), Palette::closeText, Fonts::body(), true));
}

void RequestsTab::redrawDrawer() {
    const auto& byID = setup_.proxy->store().log().byID();
    const auto it = selection_ ? byID.find(*selection_) : byID.end();
    if (it == byID.end() || drawerShut_ || !split_->isVisibleTo(this)) {
        if (drawer_) {
            drawer_->hide();
            drawer_->setParent(nullptr);
            drawer_->deleteLater();
            drawer_ = nullptr;
        }
        drawerKey_.reset();
        drawerPanel_->hide();
        main_->relayout();
        return;
    }
    const ProxyRules rules = setup_.engine->config().proxyRules();
    const auto key = std::make_tuple(it->first, setup_.proxy->store().revision(), rules);
    if (!drawer_) {
        drawer_ = new FlowDetail(it->second, rules,
                                 {.onEnableSSL = [this](const std::string& h) { enableSSL(h); },
                                  .onShowHost =
                                      [this](const std::string& h) {
                                          setPick(SidebarPick::host(h));
                                          select(std::nullopt);
                                      },
                                  .onCopy = [this](const std::string& t) { copy(t); },
                                  .onClose = [this] { closeDrawer(); }});
        static_cast<QVBoxLayout*>(drawerPanel_->layout())->addWidget(drawer_, 1);
    } else if (drawerKey_ != key) {
        drawer_->setFlow(it->second, rules);
    }
    drawerKey_ = key;
    drawerPanel_->show();
    main_->relayout();
}

void RequestsTab::checkSelection() {
    const auto& rows = memo_.rows();
    const auto kept = Model::checkedSelection(selection_, [&rows](std::uint64_t id) {
        return std::any_of(rows.begin(), rows.end(), [id](const RequestRow& r) { return r.id == id; });
    });
    if (kept != selection_) select(kept);
}

void RequestsTab::select(std::optional<std::uint64_t> id) {
    selection_ = id;
    drawerShut_ = false;
    if (table_->selection() != id) table_->setSelection(id);
    redrawDrawer();
}

void RequestsTab::closeDrawer() {
    // The row stays selected and takes the keys before a focused detail goes, so the focus does not
    // fall to the pane's first control: the arrows go on from the row, and Enter opens it again. Focus
    // elsewhere in the tab stays where it is.
    drawerShut_ = true;
    QWidget* focused = QApplication::focusWidget();
    const bool inDetail = !focused || focused == drawerPanel_ || drawerPanel_->isAncestorOf(focused);
    if (inDetail && table_->isVisibleTo(this)) table_->view()->setFocus(Qt::OtherFocusReason);
    redrawDrawer();
}

bool RequestsTab::closeOpenDrawer() {
    if (!drawer_ || !drawerPanel_->isVisibleTo(this)) return false;
    closeDrawer();
    return true;
}

void RequestsTab::keyPressEvent(QKeyEvent* e) {
    // Escape that no control in the tab took for itself closes an open detail over its row.
    if (e->key() == Qt::Key_Escape && closeOpenDrawer()) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void RequestsTab::setPick(const SidebarPick& p) {
    pick_ = p;
    redraw();
    checkSelection();
}

void RequestsTab::setSort(std::vector<RowOrder> order) {
    sort_ = std::move(order);
    redraw();
}

void RequestsTab::filterTyped(const QString& t) {
    filter_ = t;
    armDebounce();
}

void RequestsTab::armDebounce() {
    const auto generation = ++debounceGeneration_;
    timers_->after(Model::debounceSeconds, [this, alive = alive_, generation] {
        if (!*alive || generation != debounceGeneration_) return;
        query_ = filter_;
        redraw();
        checkSelection();
    });
}

void RequestsTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    statusLoop(++loopGeneration_);
    // A pause cut short when the tab was hidden still owes its query.
    if (filter_ != query_) armDebounce();
}

void RequestsTab::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    ++loopGeneration_;
    ++debounceGeneration_;
}

void RequestsTab::statusLoop(std::int64_t generation) {
    ++refreshes_;
    setup_.proxy->refreshStatus([this, alive = alive_, generation] {
        if (!*alive || generation != loopGeneration_) return;
        timers_->after(Model::statusSeconds, [this, alive, generation] {
            if (*alive && generation == loopGeneration_) statusLoop(generation);
        });
    });
}

void RequestsTab::dragDrawer(double translation) {
    const double total = main_->height();
    const double start = dragStart_ ? *dragStart_ : Model::drawerHeight(drawerHeight_, total);
    dragStart_ = start;
    storeDrawerHeight(Model::draggedHeight(start, translation, total));
    main_->relayout();
}

void RequestsTab::endDrag() { dragStart_.reset(); }

void RequestsTab::storeDrawerHeight(double h) {
    drawerHeight_ = h;
    QSettings().setValue(drawerKey, h);
}

void RequestsTab::toggleSidebar() {
    showSidebar_ = !showSidebar_;
    QSettings().setValue(sidebarKey, showSidebar_);
    toolbar_->setSidebarShown(showSidebar_);
    sidebar_->setVisible(showSidebar_ && split_->isVisibleTo(this));
}

void RequestsTab::copy(const std::string& t) {
    if (setup_.clipboard)
        setup_.clipboard(t);
    else
        QGuiApplication::clipboard()->setText(q(t));
    setup_.toaster->setCurrent(Toast::make("Copied", false));
}

void RequestsTab::neverDecrypt(const std::string& host) {
    SslRuleEdits::neverDecrypt(sslRulesTarget(setup_.engine, setup_.proxy), host);
}

void RequestsTab::enableSSL(const std::string& host) {
    sweeply::enableSSL(setup_.engine, setup_.proxy, *setup_.toaster, host);
}

void RequestsTab::clear() {
    setup_.proxy->store().clear();
    selection_.reset();
    pick_ = SidebarPick::all();
    redraw();
}

void RequestsTab::exportHAR() {
    sweeply::exportHAR(this, setup_.proxy->store(), setup_.toaster, setup_.exportHooks);
}

QWidget* makeRequestsTab(const PaneContext& ctx) {
    return new RequestsTab({.engine = ctx.engine,
                            .proxy = ctx.proxy,
                            .toaster = ctx.toaster,
                            .openSetup = [proxy = ctx.proxy](QWidget* parent) {
                                CaptureSetupSheet::present(parent, proxy);
                            }});
}

} // namespace sweeply
