#include "Panes/Network/Requests/RequestsToolbar.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/FileReplace.hpp"
#include "Capture/ProxyExport.hpp"
#include "Capture/ProxyController.hpp"
#include "Engine/Engine.hpp"
#include "Kit/ActionRunner.hpp"
#include "Kit/Announce.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Chip.hpp"
#include "Kit/ClearLayout.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/Spinner.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Network/Requests/RequestsSymbols.hpp"
#include "Panes/Network/Requests/RequestsToolbarModel.hpp"
#include "Panes/Network/Requests/SslRulesPopover.hpp"

namespace sweeply {

namespace {

namespace Model = RequestsToolbarModel;

QString q(const std::string& s) { return QString::fromStdString(s); }

const QString tamperText = QStringLiteral("Another app changed the proxy settings");
constexpr int pillGap = 7;  // between the capture pill's parts
constexpr int sslFrame = 8; // the SSL Proxying button's own frame beyond its row

// The width a row gives `w`: its size hint, or its fixed size where it has no hint.
int rowWidth(const QWidget* w) { return std::max(w->sizeHint().width(), w->minimumWidth()); }

QLabel* label(const QString& s, Swatch color, const QFont& font = Fonts::body()) {
    auto* l = new QLabel(s);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    tint(l, QPalette::WindowText, color);
    return l;
}

QFont monoCallout() {
    QFont f = Fonts::callout();
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    f.setStyleHint(QFont::Monospace);
    return f;
}

QWidget* vline(int height) {
    auto* l = new QWidget;
    l->setFixedSize(1, height);
    l->setAutoFillBackground(true);
    tint(l, QPalette::Window, Palette::controlLine);
    return l;
}

// The capture pill's outline: neutral fill, 1 pt line inside, corner radius 7.
class Pill : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = Theme::shared();
        p.setPen(QPen(t.color(Palette::controlLine), 1));
        p.setBrush(t.color(Palette::neutralChip));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
};

class Dot : public QWidget {
  public:
    Dot() { setFixedSize(8, 8); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::shared().color(Palette::error));
        p.drawEllipse(QRectF(rect()));
    }
};

// The pill's stop button: the stop symbol, a spinner while stopping, then the outcome's mark.
class StopButton : public SymbolButton {
  public:
    explicit StopButton(std::shared_ptr<ActionRunner> runner)
        : SymbolButton("stop.fill", QStringLiteral("Stop capture")), runner_(std::move(runner)) {
        setFixedSize(30, 28);
        setColor(Palette::text);
        token_ = runner_->observers().observe("phase", [this] { update(); });
        spin_.setInterval(16);
        connect(&spin_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }
    ~StopButton() override { runner_->observers().remove(token_); }

  protected:
    void paintEvent(QPaintEvent* e) override {
        const auto phase = runner_->phase();
        if (phase == ActionPhase::running) {
            if (!spin_.isActive()) spin_.start();
        } else {
            spin_.stop();
        }
        if (phase == ActionPhase::idle) return SymbolButton::paintEvent(e);
        QPainter p(this);
        const QRectF icon(width() / 2.0 - 6.5, height() / 2.0 - 6.5, 13, 13);
        const auto& t = Theme::shared();
        if (phase == ActionPhase::running)
            paintSpinner(p, icon, t.color(Palette::text), spinnerTurn());
        else if (phase == ActionPhase::done)
            paintSymbol(p, icon, "checkmark", t.color(Palette::keepText));
        else
            paintSymbol(p, icon, "exclamationmark.triangle.fill", t.color(Palette::closeText));
    }

  private:
    std::shared_ptr<ActionRunner> runner_;
    Observers::Token token_ = 0;
    QTimer spin_;
};

} // namespace

HarExportHooks HarExportHooks::live() {
    return {
        .choose = [](QWidget* parent) -> std::optional<std::string> {
            const QString dir = QDir::homePath() + QStringLiteral("/Sweeply.har");
            const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export HAR"), dir,
                                                              QStringLiteral("HAR files (*.har);;JSON files (*.json)"));
            if (path.isEmpty()) return std::nullopt;
            return path.toStdString();
        },
        .background = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
        .later = {},
        .version = Model::exportVersion(QCoreApplication::applicationVersion().toStdString()),
        .atQuit = [](std::function<void()> work) -> std::function<void()> {
            auto* app = QCoreApplication::instance();
            if (!app) return [] {};
            const auto connection = QObject::connect(app, &QCoreApplication::aboutToQuit, app, std::move(work));
            return [connection] { QObject::disconnect(connection); };
        },
    };
}

namespace {

// One export under way: the flows' ids as the log held them when the file was chosen, and the file being
// written. It keeps itself alive through the slice it queues next, and reports to the toaster, which
// outlives any widget.
class HarExport : public std::enable_shared_from_this<HarExport> {
  public:
    // Main-loop time one slice may take before the interface gets its turn again.
    static constexpr auto sliceTime = std::chrono::milliseconds(12);
    // How long the export runs before its toast shows the share written.
    static constexpr auto quietTime = std::chrono::milliseconds(500);

    HarExport(FlowStore& store, std::shared_ptr<Toaster> toaster, const HarExportHooks& hooks, const std::string& path)
        : store_(store.weak_from_this()), toaster_(std::move(toaster)), hooks_(hooks),
          file_(std::make_shared<ReplacingFile>(path, 0600)),
          writer_([this](std::string_view piece) { return file_ && file_->write(piece); }, hooks.version),
          name_(std::filesystem::path(path).filename().string()), started_(std::chrono::steady_clock::now()) {
        const auto ordered = store.log().ordered();
        ids_.reserve(ordered.size());
        for (const Flow* f : ordered) ids_.push_back(f->id);
        count_ = std::int64_t(ids_.size());
        saving_ = Model::savingToast(count_);
        toaster_->setCurrent(saving_);
    }

    // Hooks up what needs the export's own pointer: the store's clear and the application's quit.
    void watch() {
        const std::weak_ptr<HarExport> weak = weak_from_this();
        if (const auto store = store_.lock())
            clearing_ = store->observers().observe("clearing", [weak] {
                // The flow part way written goes with the rest: the entry keeps a copy of what it still needs.
                if (const auto self = weak.lock(); self && self->writer_.pending()) self->writer_.detach();
            });
        if (hooks_.atQuit)
            unquit_ = hooks_.atQuit([weak] {
                if (const auto self = weak.lock()) self->finishAtQuit();
            });
    }

    void slice() {
        if (!file_ || committing_) return;
        const auto until = std::chrono::steady_clock::now() + sliceTime;
        const auto step = write([until] { return std::chrono::steady_clock::now() >= until; });
        if (step == HAR::Writer::Step::failed) return report(false);
        if (step == HAR::Writer::Step::paused) {
            showShare();
            auto again = [self = shared_from_this()] { self->slice(); };
            if (hooks_.later)
                hooks_.later(std::move(again));
            else
                QTimer::singleShot(0, QCoreApplication::instance(), std::move(again));
            return;
        }
        if (!writer_.finish()) return report(false);
        committing_ = true;
        // The sync can take a while on a slow disk; the flows are no longer needed for it.
        hooks_.background([self = shared_from_this()] {
            const bool ok = self->file_->commit() == 0;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, ok] { self->report(ok); },
                                      Qt::QueuedConnection);
        });
    }

  private:
    // Writes flows, and within a flow slices of its bodies, until `timeUp`; paused while flows are left.
    HAR::Writer::Step write(const HAR::Writer::TimeUp& timeUp) {
        using Step = HAR::Writer::Step;
        const auto store = store_.lock();
        if (!store || file_->error()) return Step::failed;
        const auto& byID = store->log().byID();
        auto step = Step::done;
        if (writer_.pending()) {
            const auto it = byID.find(current_);
            step = writer_.resume(it == byID.end() ? nullptr : &it->second, timeUp);
        } else if (next_ < ids_.size()) {
            step = Step::paused; // at least one flow each time
        }
        while (step != Step::failed && next_ < ids_.size() && !(step == Step::done && timeUp()) &&
               !writer_.pending()) {
            const auto it = byID.find(ids_[next_++]);
            if (it == byID.end()) {
                --count_; // cleared or evicted meanwhile
                step = Step::done;
                continue;
            }
            current_ = it->first;
            step = writer_.add(it->second, timeUp);
        }
        // The flow part way written keeps its bodies where they are until its entry is done.
        store->hold(writer_.pending() ? std::optional(current_) : std::nullopt);
        if (step == Step::failed) return step;
        return writer_.pending() || next_ < ids_.size() ? Step::paused : Step::done;
    }

    // The application is quitting: what is left is written now, within the bound, and the file closed; else
    // nothing is saved, and the one it was to replace stays.
    void finishAtQuit() {
        if (!file_ || committing_) return;
        const auto until = std::chrono::steady_clock::now() + hooks_.quitTime;
        const auto step = write([until] { return std::chrono::steady_clock::now() >= until; });
        const bool ok = step == HAR::Writer::Step::done && writer_.finish() && file_->commit() == 0;
        if (!ok)
            std::fprintf(stderr, "Sweeply: quit before the HAR export to %s was written; it was not saved.\n",
                         name_.c_str());
        report(ok);
    }

    void showShare() {
        if (std::chrono::steady_clock::now() - started_ < quietTime) return;
        const int percent = int(next_ * 100 / ids_.size());
        if (percent == shownPercent_) return;
        shownPercent_ = percent;
        // The same toast, so that it stays up rather than starting anew.
        Toast t = saving_;
        t.text = Model::savingToast(count_, percent).text;
        toaster_->setCurrent(std::move(t));
    }

    void report(bool ok) {
        if (!file_) return; // reported already (at quit)
        file_.reset(); // a file not committed goes, and the one it was to replace stays
        if (const auto store = store_.lock()) {
            store->hold(std::nullopt);
            store->observers().remove(clearing_);
        }
        if (unquit_) std::exchange(unquit_, nullptr)();
        toaster_->setCurrent(ok ? Model::savedToast(count_, name_) : Model::exportFailedToast());
    }

    std::weak_ptr<FlowStore> store_;
    std::shared_ptr<Toaster> toaster_;
    HarExportHooks hooks_;
    std::shared_ptr<ReplacingFile> file_;
    HAR::Writer writer_;
    std::string name_;
    std::chrono::steady_clock::time_point started_;
    std::vector<std::uint64_t> ids_;
    std::size_t next_ = 0;
    std::uint64_t current_ = 0; // the flow whose entry is being written
    bool committing_ = false;
    Observers::Token clearing_ = 0;
    std::function<void()> unquit_;
    std::int64_t count_ = 0;
    Toast saving_;
    int shownPercent_ = -1;
};

} // namespace

void exportHAR(QWidget* parent, FlowStore& store, const std::shared_ptr<Toaster>& toaster, const HarExportHooks& hooks) {
    // The file first: a cancelled dialog has read and copied nothing.
    const auto path = hooks.choose(parent);
    if (!path) return;
    auto job = std::make_shared<HarExport>(store, toaster, hooks, *path);
    job->watch();
    job->slice();
}

void enableSSL(const std::shared_ptr<Engine>& engine, const std::shared_ptr<ProxyController>& proxy, Toaster& toaster,
               const std::string& host) {
    const auto outcome = SslRuleEdits::enable(sslRulesTarget(engine, proxy), host);
    if (auto toast = Model::enabledToast(outcome, host, proxy->state())) toaster.setCurrent(std::move(*toast));
}

RequestsToolbar::RequestsToolbar(std::shared_ptr<Engine> engine, std::shared_ptr<ProxyController> proxy,
                                 std::shared_ptr<Toaster> toaster, RequestsToolbarHooks hooks, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), proxy_(std::move(proxy)), toaster_(std::move(toaster)),
      hooks_(std::move(hooks)), stopRunner_(ActionRunner::create()) {
    auto* row = row_ = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The row's least width is that of its narrowest form (minimumSizeHint), not of what it shows now.
    row->setSizeConstraint(QLayout::SetNoConstraint);

    sidebar_ = new SymbolButton("sidebar.left", QStringLiteral("Hide sidebar"));
    connect(sidebar_, &QToolButton::clicked, this, [this] {
        if (hooks_.toggleSidebar) hooks_.toggleSidebar();
    });
    row->addWidget(sidebar_);

    status_ = new QWidget;
    statusRow_ = new QHBoxLayout(status_);
    statusRow_->setContentsMargins(0, 0, 0, 0);
    statusRow_->setSpacing(8);
    status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(status_);

    tamper_ = label(tamperText, Palette::closeText, Fonts::caption());
    // Read whole even where the row shows it shortened.
    tamper_->setAccessibleName(tamperText);
    row->addWidget(tamper_);

    filter_ = new SearchField(QStringLiteral("Filter URL, app, method, status, header"));
    filter_->setShortPrompt(QStringLiteral("Filter requests"));
    filter_->setMinimumWidth(200);
    filter_->onChange = [this](const QString& t) {
        if (hooks_.filterChanged) hooks_.filterChanged(t);
    };
    row->addWidget(filter_, 1);

    ssl_ = new QPushButton;
    ssl_->setAccessibleName(QStringLiteral("SSL Proxying"));
    auto* sslRow = new QHBoxLayout(ssl_);
    sslRow->setContentsMargins(10, 0, 10, 0);
    sslRow->setSpacing(6);
    auto* lock = new SymbolMark("lock", Palette::text, 14);
    auto* sslText = sslTitle_ = label(q(std::string(Model::sslTitle)), Palette::text);
    sslCount_ = new QLabel;
    sslCount_->setTextFormat(Qt::PlainText);
    sslCount_->setFont(Fonts::count());
    for (QWidget* w : {static_cast<QWidget*>(lock), static_cast<QWidget*>(sslText), static_cast<QWidget*>(sslCount_)}) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        w->setForegroundRole(QPalette::WindowText); // inside a button the role would follow ButtonText
        sslRow->addWidget(w);
    }
    // The label lives in the button's own layout, which a push button does not measure.
    ssl_->setMinimumSize(sslRow->sizeHint().width() + sslFrame, 30);
    connect(ssl_, &QPushButton::clicked, this, [this] { showRules(); });
    row->addWidget(ssl_);

    setup_ = new QPushButton(QStringLiteral("Setup\u2026"));
    setup_->setEnabled(bool(hooks_.openSetup));
    connect(setup_, &QPushButton::clicked, this, [this] {
        if (hooks_.openSetup) hooks_.openSetup();
    });
    row->addWidget(setup_);

    line_ = vline(18);
    row->addWidget(line_);

    clear_ = new SymbolButton("trash", QStringLiteral("Clear"));
    connect(clear_, &QToolButton::clicked, this, [this] {
        if (hooks_.clear) hooks_.clear();
    });
    row->addWidget(clear_);
    export_ = new SymbolButton("square.and.arrow.up", QStringLiteral("Export HAR\u2026"));
    connect(export_, &QToolButton::clicked, this, [this] {
        if (hooks_.exportHAR) hooks_.exportHAR();
    });
    row->addWidget(export_);

    auto watch = [this](Observers& o, const char* field, std::function<void()> f) {
        tokens_.emplace_back(&o, o.observe(field, std::move(f)));
    };
    watch(proxy_->observers(), "state", [this] { rebuildStatus(); });
    watch(proxy_->observers(), "systemProxyApplied", [this] { rebuildStatus(); });
    watch(proxy_->observers(), "tampered", [this] {
        tamper_->setVisible(proxy_->tampered());
        fit();
    });
    watch(engine_->observers(), "config", [this] { refreshSsl(); });
    watch(Theme::shared().observers(), "scheme", [this] { refreshSsl(); });
    tamper_->setVisible(proxy_->tampered());
    rebuildStatus();
    refreshSsl();
    setEmpty(proxy_->store().log().byID().empty());
}

RequestsToolbar::~RequestsToolbar() {
    for (auto [observers, token] : tokens_) observers->remove(token);
    if (rules_) rules_->deleteLater();
}

void RequestsToolbar::setEmpty(bool empty) {
    clear_->setEnabled(!empty);
    export_->setEnabled(!empty);
}

void RequestsToolbar::setSidebarShown(bool shown) { sidebar_->setTip(q(Model::sidebarToggleText(shown))); }

void RequestsToolbar::showRules() {
    if (rules_) return;
    rules_ = SslRulesPopover::popUp(ssl_, engine_, proxy_);
}

void RequestsToolbar::refreshSsl() {
    const auto n = engine_->config().sslProxyHosts.size();
    sslCount_->setText(q(SslRuleEdits::countText(n)));
    tint(sslCount_, QPalette::WindowText, n == 0 ? Palette::textSecondary : Palette::accent);
    fit();
}

int RequestsToolbar::sslWidth(bool withTitle) const {
    // Summed from the parts, as the button's own layout is measured only once it is laid out again.
    auto* row = static_cast<QHBoxLayout*>(ssl_->layout());
    const QMargins m = row->contentsMargins();
    int width = m.left() + m.right() + sslFrame;
    int parts = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        if (!w || (w == sslTitle_ && !withTitle)) continue;
        width += rowWidth(w);
        ++parts;
    }
    return width + row->spacing() * std::max(0, parts - 1);
}

void RequestsToolbar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    fit();
}

bool RequestsToolbar::event(QEvent* e) {
    const bool done = QWidget::event(e);
    switch (e->type()) {
    // Fitted again at the width shown, with the parts as they measure then: a resize while hidden, or
    // fonts and styles that changed meanwhile, reach the row without a resize of its own.
    case QEvent::Show:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutRequest: fit(); break;
    default: break;
    }
    return done;
}

namespace {

// The width a row of parts needs, summed from the parts as they measure now, without `left`: a layout
// keeps its own measure until it is laid out again, which may be after fonts or styles changed or
// parts came and went.
int rowExtent(const QLayout* row, const std::vector<const QWidget*>& left) {
    const QMargins m = row->contentsMargins();
    int width = m.left() + m.right(), parts = 0;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (const QWidget* w = item->widget()) {
            if (w->isHidden() || std::find(left.begin(), left.end(), w) != left.end()) continue;
            const bool own = w->layout() && w->minimumWidth() != w->maximumWidth();
            width += own ? std::max(rowExtent(w->layout(), left), w->minimumWidth()) : rowWidth(w);
        } else if (const QLayout* inner = item->layout()) {
            width += rowExtent(inner, left);
        } else {
            width += item->sizeHint().width();
        }
        ++parts;
    }
    return width + std::max(0, row->spacing()) * std::max(0, parts - 1);
}

} // namespace

int RequestsToolbar::statusBase() const { return rowExtent(statusRow_, {word_, chip_}); }

int RequestsToolbar::fixedWidth() const {
    // What the row needs with every text that gives way left out and the filter at its least.
    int need = 0, parts = 0;
    for (QWidget* w : {static_cast<QWidget*>(sidebar_), status_, static_cast<QWidget*>(filter_),
                       static_cast<QWidget*>(ssl_), static_cast<QWidget*>(setup_), line_,
                       static_cast<QWidget*>(clear_), static_cast<QWidget*>(export_)}) {
        if (!w->isVisibleTo(this)) continue;
        ++parts;
        if (w == status_) need += statusBase();
        else if (w == filter_) need += filter_->minimumWidth();
        else if (w == ssl_) need += sslWidth(false);
        else need += rowWidth(w);
    }
    if (tamper_->isVisibleTo(this)) ++parts;
    return need + row_->spacing() * std::max(0, parts - 1);
}

Model::NarrowTexts RequestsToolbar::narrowTexts(int width) const {
    const QFontMetricsF body(Fonts::body()), caption(Fonts::caption());
    const auto measure = [](const QFontMetricsF& fm) {
        return [&fm](std::string_view s) { return fm.horizontalAdvance(QString::fromUtf8(s.data(), qsizetype(s.size()))); };
    };
    return Model::narrowTexts(width - fixedWidth(),
                              {.capturing = word_ != nullptr,
                               .warning = tamper_->isVisibleTo(this) ? tamperText.toStdString() : std::string(),
                               .wordGap = double(pillGap),
                               .titleGap = double(ssl_->layout()->spacing()),
                               .chip = chip_ ? double(rowWidth(chip_) + pillGap) : 0.0},
                              measure(body), measure(caption));
}

QSize RequestsToolbar::minimumSizeHint() const {
    // The row at its narrowest: the parts that give way at their least.
    const auto least = narrowTexts(0);
    const int warning = least.warning.empty() ? 0
                                              : int(std::ceil(QFontMetricsF(Fonts::caption())
                                                                  .horizontalAdvance(q(least.warning))));
    return {fixedWidth() + warning, QWidget::minimumSizeHint().height()};
}

void RequestsToolbar::fit() {
    const auto texts = narrowTexts(width());
    if (word_) {
        word_->setText(q(texts.word));
        word_->setVisible(!texts.word.empty());
    }
    if (chip_) chip_->setVisible(texts.chip);
    sslTitle_->setVisible(texts.sslTitle);
    ssl_->setToolTip(texts.sslTitle ? QString() : q(std::string(Model::sslTitle)));
    ssl_->setMinimumWidth(sslWidth(texts.sslTitle));
    if (tamper_->isVisibleTo(this)) {
        tamper_->setText(q(texts.warning));
        tamper_->setToolTip(texts.warning == tamperText.toStdString() ? QString() : tamperText);
    }
    updateGeometry();
}

void RequestsToolbar::rebuildStatus() {
    // The button that had the focus goes with the old status. The status holds the focus meanwhile, so
    // that hiding the button does not send it elsewhere, and hands it to the button now in its place.
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = focused && (focused == status_ || status_->isAncestorOf(focused));
    if (hadFocus) status_->setFocus(Qt::OtherFocusReason);
    word_ = nullptr;
    chip_ = nullptr;
    clearLayout(statusRow_);
    const auto& state = proxy_->state();
    switch (Model::statusForm(state)) {
    case Model::StatusForm::capturing: {
        auto* pill = new Pill;
        pill->setFixedHeight(28);
        auto* h = new QHBoxLayout(pill);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        auto* inner = new QHBoxLayout;
        inner->setContentsMargins(10, 0, 10, 0);
        inner->setSpacing(pillGap);
        inner->addWidget(new Dot);
        // The word may be shortened or left out where the row is narrow; the port is always whole.
        word_ = label(q(std::string(Model::capturingWord)), Palette::text);
        word_->setAccessibleName(word_->text());
        inner->addWidget(word_);
        const QString port = QStringLiteral(":%1").arg(state.capturingState()->port);
        inner->addWidget(label(port, Palette::textSecondary, monoCallout()));
        pill->setToolTip(QStringLiteral("Capturing on port %1").arg(state.capturingState()->port));
        if (proxy_->systemProxyApplied()) {
            auto* chip = chip_ = new Chip(QStringLiteral("Desktop proxy"), Tone::keep);
            chip->setToolTip(QStringLiteral("The desktop's proxy settings point at Sweeply"));
            chip->setObjectName(QStringLiteral("chip"));
            inner->addWidget(chip);
        }
        h->addLayout(inner);
        h->addWidget(vline(28));
        auto* stop = new StopButton(stopRunner_);
        stop->setObjectName(QStringLiteral("stop"));
        connect(stop, &QToolButton::clicked, this, [this] { stopCapture(); });
        h->addWidget(stop);
        statusRow_->addWidget(pill);
        break;
    }
    case Model::StatusForm::starting:
        statusRow_->addWidget(new Spinner(14));
        statusRow_->addWidget(label(QStringLiteral("Starting\u2026"), Palette::textSecondary));
        break;
    case Model::StatusForm::failed:
    case Model::StatusForm::idle: {
        const bool failed = state.failedState() != nullptr;
        auto* start = new QPushButton(failed ? QStringLiteral("Restart") : QStringLiteral("Start capture"));
        start->setObjectName(QStringLiteral("start"));
        makePrimary(start);
        connect(start, &QPushButton::clicked, this, [this] { proxy_->start(); });
        statusRow_->addWidget(start);
        // Why, in full, wraps in the line under the toolbar: here it could only be cut.
        if (failed) {
            auto* stopped = label(QStringLiteral("Proxy stopped"), Palette::closeText);
            stopped->setToolTip(q(state.failedState()->reason));
            statusRow_->addWidget(stopped);
        }
        break;
    }
    }
    fit();
    if (!hadFocus) return;
    if (QWidget* button = startButton() ? static_cast<QWidget*>(startButton()) : stopButton())
        button->setFocus(Qt::OtherFocusReason);
}

void RequestsToolbar::stopCapture() {
    std::weak_ptr<ProxyController> weak = proxy_;
    const auto toaster = toaster_;
    stopRunner_->run(
        [weak](ActionRunner::Finish finish) {
            const auto proxy = weak.lock();
            if (!proxy) return finish(ActionOutcome::done());
            proxy->stop([weak, finish] {
                const auto p = weak.lock();
                finish(Model::stopOutcome(p ? p->lastError() : std::nullopt));
            });
        },
        [toaster](const ActionOutcome& outcome) {
            if (outcome.message && toaster && !toaster->isNone())
                toaster->setCurrent(Toast::make(*outcome.message, outcome.failed));
        });
}

QStringList RequestsToolbar::statusTexts() const {
    QStringList out;
    for (auto* l : status_->findChildren<QLabel*>()) out << (l->accessibleName().isEmpty() ? l->text() : l->accessibleName());
    if (auto* c = status_->findChild<QWidget*>(QStringLiteral("chip"))) out << static_cast<Chip*>(c)->text();
    return out;
}

QPushButton* RequestsToolbar::startButton() const {
    return status_->findChild<QPushButton*>(QStringLiteral("start"));
}

SymbolButton* RequestsToolbar::stopButton() const {
    return static_cast<SymbolButton*>(status_->findChild<QWidget*>(QStringLiteral("stop")));
}

} // namespace sweeply
