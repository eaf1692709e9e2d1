#include "Panes/Network/NetworkPane.hpp"
#include "Panes/Network/SpeedCard.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QMouseEvent>
#include <QUrl>
#include <sys/stat.h>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <unistd.h>

#include "Base/Dates.hpp"
#include "Engine/Engine.hpp"
#include "Engine/ManualPlanner.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/Card.hpp"
#include "Kit/Chip.hpp"
#include "Kit/ClearLayout.hpp"
#include "Kit/Coalesce.hpp"
#include "Kit/HttpGet.hpp"
#include "Kit/LazyModule.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/QtMainQueue.hpp"
#include "Kit/RowList.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/Selection.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Kit/TimeOfDay.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "Model/Format.hpp"
#include "Modules/RateChartApi.hpp"
#include "Network/HostNames.hpp"
#include "Panes/Network/NetworkModel.hpp"
#include "Panes/Network/NetworkRows.hpp"
#include "Panes/Network/PortsExtras.hpp"
#include "Panes/Network/Requests/RequestsTab.hpp"
#include "Panes/PaneContext.hpp"
#include "SocketTraffic.hpp"

namespace sweeply {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QLabel* text(const QString& t, const QFont& font, Swatch colour, bool wrap = false) {
    auto* l = new QLabel(t);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(wrap);
    tint(l, QPalette::WindowText, colour);
    return l;
}

QFont monoFont() {
    QFont f = Fonts::callout();
    f.setFamilies({QStringLiteral("monospace")});
    f.setStyleHint(QFont::Monospace);
    return f;
}

QFont bold(QFont f, int size = 0) {
    f.setWeight(QFont::Bold);
    if (size) f.setPointSize(size);
    return f;
}

// Runs `work` on the shared pool and hands its result to `done` on the main thread, unless the
// receiver is gone by then.
template <class T> void offMain(QObject* receiver, std::function<T()> work, std::function<void(T)> done) {
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)] {
        auto result = work();
        QMetaObject::invokeMethod(
            qApp, [guard, done, result = std::move(result)]() mutable {
                if (guard) done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

HostNames& hostNames() {
    static QtMainQueue queue;
    static HostNames names(queue);
    return names;
}

// The look the traffic chart's module draws with: the module has no theme of its own.
RateChartLook rateChartLook() {
    const auto& theme = Theme::shared();
    return {.down = theme.color(Palette::accent),
            .up = theme.color(Palette::amber),
            .hoverLine = theme.color(Palette::rowLine),
            .boxLine = theme.color(Palette::cardLine),
            .boxFill = theme.color(Palette::cardBG),
            .boxText = theme.color(Palette::text),
            .font = Fonts::caption()};
}

// The chart of the last 30 rates, from its module, so that Qt Charts is loaded only once a chart is
// built. The mouse is this widget's and the chart only draws. Without the module, its place says why.
class RateLine : public QWidget {
  public:
    explicit RateLine(const std::function<const RateChartApi*(std::string* error)>& source) {
        setAccessibleName(QStringLiteral("Traffic over the last 60 seconds"));
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        std::string error;
        api_ = source ? source(&error) : moduleApi<RateChartApi>(rateChartModule, rateChartEntry, &error);
        if (!api_) {
            setMinimumHeight(54);
            box->addWidget(text(QStringLiteral("The traffic chart is unavailable. ") + q(error),
                                Fonts::caption(), Palette::textSecondary, true));
            return;
        }
        setFixedHeight(54);
        setMouseTracking(true);
        chart_ = api_->make(RateChart::capacity, &rateChartLook);
        chart_->setFocusPolicy(Qt::NoFocus); // it only draws: a Tab stop there would do nothing
        box->addWidget(chart_);
    }
    void set(const std::vector<RatePoint>& pts) {
        if (!chart_) return;
        points_ = pts;
        std::vector<RateChartPoint> drawn;
        drawn.reserve(points_.size());
        for (const auto& p : points_) drawn.push_back({p.rate.down, p.rate.up});
        api_->set(chart_, drawn);
        if (hover_ && *hover_ >= points_.size()) clearHover();
    }

  protected:
    void leaveEvent(QEvent*) override {
        if (chart_) clearHover();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (points_.empty()) return;
        const double x = e->position().x() / std::max(1, width());
        hover_ = std::clamp<std::size_t>(std::size_t(x * double(RateChart::capacity)), 0, points_.size() - 1);
        const QString text = figures(points_[*hover_].rate);
        // Read out as well as drawn.
        setAccessibleDescription(text);
        api_->setHover(chart_, hover_, text);
    }

  private:
    static QString figures(const NetRate& r) {
        return QStringLiteral("↓ %1  ↑ %2").arg(q(Format::rate(r.down)), q(Format::rate(r.up)));
    }
    void clearHover() {
        hover_.reset();
        setAccessibleDescription({});
        api_->setHover(chart_, std::nullopt, {});
    }

    const RateChartApi* api_ = nullptr;
    QWidget* chart_ = nullptr;
    std::vector<RatePoint> points_;
    std::optional<std::size_t> hover_;
};

// ---- Overview ---------------------------------------------------------------------------------

using Read = std::pair<std::optional<NetLink>, std::optional<CounterRead>>;

class OverviewTab : public QWidget {
  public:
    using Wifi = std::function<std::optional<WifiLink>(const std::string&)>;
    using ChartSource = std::function<const RateChartApi*(std::string* error)>;
    OverviewTab(const std::function<QWidget*()>& speedCard, std::function<Read()> source, Wifi wifi,
                int restMs, const ChartSource& chart)
        : source_(std::move(source)), wifi_(std::move(wifi)), restMs_(restMs) {
        if (!wifi_) wifi_ = [](const std::string& interface) { return wifiLink(interface); };
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(12);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* conn = new QWidget;
        connBox_ = new QVBoxLayout(conn);
        connBox_->setContentsMargins(0, 0, 0, 0);
        connBox_->setSpacing(10);
        auto* now = new QWidget;
        auto* nowBox = new QVBoxLayout(now);
        nowBox->setContentsMargins(0, 0, 0, 0);
        nowBox->setSpacing(10);
        nowBox->addWidget(text(QStringLiteral("Now"), Fonts::sectionTitle(), Palette::text));
        auto* figures = new QHBoxLayout;
        figures->setSpacing(24);
        for (int i = 0; i < 2; ++i) {
            auto* f = new QVBoxLayout;
            f->setSpacing(0);
            auto* value = text({}, bold(Fonts::body(), 17), i == 0 ? Palette::accent : Palette::amber);
            (i == 0 ? down_ : up_) = value;
            f->addWidget(value);
            f->addWidget(text(i == 0 ? QStringLiteral("download") : QStringLiteral("upload"), Fonts::caption(),
                              Palette::textSecondary));
            figures->addLayout(f);
        }
        figures->addStretch(1);
        nowBox->addLayout(figures);
        line_ = new RateLine(chart);
        nowBox->addWidget(line_);
        nowBox->addWidget(text(QStringLiteral("Last 60 seconds"), Fonts::caption(), Palette::textSecondary));
        nowBox->addStretch(1);
        connBox_->addStretch(1);
        row->addWidget(card(conn), 1);
        row->addWidget(card(now), 1);
        col->addLayout(row);
        // Slot of the speed card, wired by the app where it is built.
        if (speedCard)
            if (auto* w = speedCard()) col->addWidget(card(w));
        col->addStretch(1);
        drawNow();
        drawConnection();
        poll();
    }

  private:
    struct Reading {
        Read read;
        std::optional<std::string> wifiName;
    };

    void poll() {
        offMain<Reading>(
            this,
            [source = source_, wifi = wifi_] {
                Reading out;
                if (source) {
                    out.read = source();
                } else {
                    out.read.first = NetworkInfo::current();
                    if (out.read.first) out.read.second = NetworkInfo::read(out.read.first->bsd, currentDate());
                }
                // The network's name and rate come from NetworkManager, when it runs.
                auto& link = out.read.first;
                if (link && link->kind == "Wi-Fi")
                    if (const auto w = wifi(link->bsd)) {
                        link->linkMbps = wholeMbps(w->rateMbps);
                        out.wifiName = w->name;
                    }
                return out;
            },
            [this](Reading got) {
                if (linkChanged(link_, got.read.first)) {
                    publicIP_.reset();
                    ipFailed_ = false;
                }
                link_ = std::move(got.read.first);
                wifiName_ = std::move(got.wifiName);
                chart_.add(got.read.second);
                drawNow();
                drawConnection();
                QTimer::singleShot(restMs_, this, [this] { poll(); });
            });
    }

    void drawNow() {
        const auto r = chart_.now();
        down_->setText(QStringLiteral("↓ ") + q(Format::rate(r.down)));
        up_->setText(QStringLiteral("↑ ") + q(Format::rate(r.up)));
        line_->set(chart_.points());
    }

    void askPublicIP(ActionRunner::Finish finish) {
        httpGet(this, QUrl(QStringLiteral("https://one.one.one.one/cdn-cgi/trace")), 10000, [this, finish](HttpReply reply) {
            const auto body = reply.body.toStdString();
            const auto parsed = reply.failure == HttpReply::Failure::none || !body.empty() ? parseTrace(body)
                                                                                           : std::nullopt;
            if (parsed) {
                publicIP_ = publicIPText(parsed->first, parsed->second);
                ipFailed_ = false;
            } else {
                ipFailed_ = true;
            }
            drawConnection();
            // The row says the host could not be reached; a missing module is said in so many words.
            const bool noModule = reply.failure == HttpReply::Failure::unavailable;
            finish(!ipFailed_ ? ActionOutcome::done()
                              : ActionOutcome::fail(noModule ? std::optional(reply.error.toStdString()) : std::nullopt));
        });
    }

    void drawConnection() {
        // The grid is rebuilt only when what it shows changes; the poll runs every 2 s.
        const auto key = std::tuple(link_, wifiName_, publicIP_, ipFailed_);
        if (drawn_ && *drawn_ == key) return;
        drawn_ = key;
        clearLayout(connBox_);
        connBox_->addWidget(text(QStringLiteral("Connection"), Fonts::sectionTitle(), Palette::text));
        if (!link_) {
            connBox_->addWidget(text(QStringLiteral("Offline"), Fonts::body(), Palette::textSecondary));
            connBox_->addStretch(1);
            return;
        }
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(7);
        int r = 0;
        for (const auto& row : connectionRows(*link_, wifiNameText(wifiName_), publicIP_.value_or(""))) {
            grid->addWidget(text(q(row.label), Fonts::body(), Palette::textSecondary), r, 0, Qt::AlignLeft | Qt::AlignTop);
            if (row.label == "Public IP" && !publicIP_) {
                auto* cell = new QHBoxLayout;
                cell->setSpacing(8);
                auto* b = new ActionButton(ipFailed_ ? QStringLiteral("Retry") : QStringLiteral("Show"),
                                           [this](ActionRunner::Finish f) { askPublicIP(std::move(f)); });
                b->setBusyText(QStringLiteral("Asking…"));
                cell->addWidget(b);
                cell->addWidget(ipFailed_ ? text(QStringLiteral("Couldn't reach Cloudflare"), Fonts::caption(), Palette::closeText)
                                          : text(QStringLiteral("asks Cloudflare"), Fonts::caption(), Palette::textSecondary));
                cell->addStretch(1);
                grid->addLayout(cell, r, 1);
            } else {
                auto* v = text(q(row.value), row.mono ? monoFont() : Fonts::body(), Palette::text);
                v->setTextInteractionFlags(Qt::TextSelectableByMouse);
                if (row.label == "Wi-Fi name" && (!wifiName_ || wifiName_->empty()))
                    tint(v, QPalette::WindowText, Palette::textSecondary);
                grid->addWidget(v, r, 1);
            }
            ++r;
        }
        grid->setColumnStretch(1, 1);
        connBox_->addLayout(grid);
        connBox_->addStretch(1);
    }

    QVBoxLayout* connBox_;
    QLabel* down_ = nullptr;
    QLabel* up_ = nullptr;
    RateLine* line_;
    RateChart chart_;
    std::optional<NetLink> link_;
    std::optional<std::string> publicIP_;
    bool ipFailed_ = false;
    std::optional<std::string> wifiName_;
    std::optional<std::tuple<std::optional<NetLink>, std::optional<std::string>, std::optional<std::string>, bool>> drawn_;
    std::function<Read()> source_;
    Wifi wifi_;
    int restMs_;
};

// ---- Apps ---------------------------------------------------------------------------------------

bool isMine(std::int32_t pid) {
    // The owner of the process's /proc folder is its user; a process that is gone is nobody's.
    struct stat st{};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

// A list that scrolls with its pane: no frame, no scroll bars, no selection of its own. The keyboard
// reaches its rows.
RowList* rowList(const char* name) {
    auto* list = new RowList;
    list->setObjectName(QString::fromLatin1(name));
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMouseTracking(true);
    list->setUniformItemSizes(false);
    list->viewport()->setAutoFillBackground(false);
    list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return list;
}

// Replaces a list's rows, letting the ones that go leave and the new ones enter.
template <class Model, class Rows> void refill(QListView* list, ListMotion& motion, Model& model, std::vector<std::string> ids, Rows&& rows) {
    motion.before(ids);
    rows(model);
    motion.after(ids);
    fitHeight(list);
}

class AppsTab : public QWidget {
  public:
    using Source = std::function<std::optional<std::vector<NetProc>>()>;
    AppsTab(std::shared_ptr<Engine> engine, Source source, int restMs)
        : engine_(std::move(engine)), source_(std::move(source)), restMs_(restMs) {
        if (!source_) source_ = [] { return SocketTraffic::sample(); };
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(12);
        status_ = text({}, Fonts::body(), Palette::textSecondary, true);
        box->addWidget(status_);

        body_ = new QWidget;
        auto* row = new QHBoxLayout(body_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* list = new QWidget;
        list->setFixedWidth(260 - 2 * Card::padding);
        auto* lb = new QVBoxLayout(list);
        lb->setContentsMargins(0, 0, 0, 0);
        lb->setSpacing(0);
        lb->addWidget(new TableHeader(10, {{QString(), 20.0}, {QStringLiteral("APP"), std::nullopt},
                                           {QStringLiteral("↓ NOW"), 76.0, Qt::AlignRight | Qt::AlignVCenter}}));
        apps_ = rowList("apps");
        appRows_ = new AppRowsModel(apps_);
        apps_->setModel(appRows_);
        appMotion_ = std::make_unique<ListMotion>(apps_);
        auto* appDelegate = new AppRowDelegate(
            *appMotion_, [this](const std::string& id) { pick(id); }, apps_);
        apps_->setItemDelegate(appDelegate);
        apps_->setKeyRole(rowIDRole);
        apps_->activate = [appDelegate](const QModelIndex& i) { appDelegate->activate(i); };
        lb->addWidget(apps_);
        lb->addStretch(1);
        row->addWidget(card(list), 0, Qt::AlignTop);

        auto* detail = new QWidget;
        auto* col = new QVBoxLayout(detail);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(12);
        auto* head = new QHBoxLayout;
        head->setSpacing(16);
        name_ = text({}, Fonts::sectionTitle(), Palette::text);
        name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        head->addWidget(name_, 1);
        down_ = text({}, Fonts::body(), Palette::accent);
        up_ = text({}, Fonts::body(), Palette::amber);
        totals_ = text({}, Fonts::caption(), Palette::textSecondary);
        head->addWidget(down_);
        head->addWidget(up_);
        head->addWidget(totals_);
        col->addLayout(head);
        direction_ = new PillTabs(QStringLiteral("Direction"));
        direction_->onSelect = [this](const QString& v) {
            if (auto d = parseRaw<NetDirection>(v.toStdString())) state_.direction = *d;
            // Not inside the bar's own click: it redraws its tabs.
            QTimer::singleShot(0, this, [this] { drawDetail(); });
        };
        col->addWidget(direction_, 0, Qt::AlignLeft);
        noConns_ = text({}, Fonts::body(), Palette::textSecondary);
        col->addWidget(noConns_);
        table_ = new QWidget;
        auto* tl = new QVBoxLayout(table_);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(0);
        tl->addWidget(new TableHeader(12, {{QStringLiteral("REMOTE"), std::nullopt},
                                           {QStringLiteral("PROTO"), 48.0},
                                           {QStringLiteral("↓ NOW"), 84.0, Qt::AlignRight | Qt::AlignVCenter},
                                           {QStringLiteral("↑ NOW"), 84.0, Qt::AlignRight | Qt::AlignVCenter},
                                           {QStringLiteral("↓ TOTAL"), 84.0, Qt::AlignRight | Qt::AlignVCenter}}));
        conns_ = rowList("connections");
        conns_->setFocusPolicy(Qt::NoFocus); // read-only rows: nothing there for the keyboard to do
        connRows_ = new ConnRowsModel(conns_);
        conns_->setModel(connRows_);
        connMotion_ = std::make_unique<ListMotion>(conns_);
        conns_->setItemDelegate(new ConnRowDelegate(*connMotion_, conns_));
        tl->addWidget(conns_);
        col->addWidget(table_);
        detailCard_ = card(detail);
        row->addWidget(detailCard_, 1, Qt::AlignTop);
        row->addStretch(0); // holds the list at the leading edge while no detail shows
        box->addWidget(body_);
        box->addStretch(1);

        token_ = hostNames().observers().observe("names", [guard = QPointer<AppsTab>(this)] {
            if (guard) guard->connRows_->rename(hostNames().names());
        });
        draw();
        poll();
    }
    ~AppsTab() override { hostNames().observers().remove(token_); }

  private:
    void poll() {
        using R = std::optional<std::vector<NetProc>>;
        offMain<R>(this, source_, [this](R procs) {
            auto hosts = state_.apply(procs, currentDate(), engine_->snapshot(), isMine);
            if (procs) {
                hostNames().prune(hosts);
                hostNames().request(hosts);
            }
            draw();
            QTimer::singleShot(restMs_, this, [this] { poll(); });
        });
    }

    void pick(const std::string& id) {
        state_.picked = id;
        appRows_->setPicked(state_.picked);
        drawDetail();
    }

    // Once per sample.
    void draw() {
        const auto line = state_.statusLine();
        status_->setVisible(line.has_value());
        if (line) {
            status_->setText(q(*line));
            status_->setFont(state_.failed ? Fonts::callout() : Fonts::body());
            tint(status_, QPalette::WindowText, state_.failed ? Palette::closeText : Palette::textSecondary);
        }
        body_->setVisible(!state_.apps.empty());
        refill(apps_, *appMotion_, *appRows_, AppRowsModel::ids(state_.apps),
               [this](AppRowsModel& m) { m.reset(state_.apps, state_.picked); });
        drawDetail();
    }

    void drawDetail() {
        const auto* e = state_.pickedEntry();
        detailCard_->setVisible(e != nullptr);
        std::vector<TrafficConn> conns;
        if (e) {
            name_->setText(q(e->name));
            down_->setText(QStringLiteral("↓ ") + q(Format::rate(e->rate.down)));
            up_->setText(QStringLiteral("↑ ") + q(Format::rate(e->rate.up)));
            totals_->setText(q(totalsCaption(*e)));
            std::vector<PillTabs::Tab> t;
            for (auto d : {NetDirection::outbound, NetDirection::inbound}) {
                const auto n = std::count_if(e->conns.begin(), e->conns.end(), [&](const TrafficConn& c) { return c.direction == d; });
                t.push_back({q(toRaw(d)), q(toRaw(d)), QString::number(n), std::nullopt});
            }
            direction_->setTabs(std::move(t));
            direction_->setSelection(q(toRaw(state_.direction)));
            conns = state_.shownConns();
        }
        noConns_->setText(q(noConnectionsText(state_.direction)));
        noConns_->setVisible(conns.empty());
        table_->setVisible(!conns.empty());
        refill(conns_, *connMotion_, *connRows_, ConnRowsModel::ids(conns),
               [&](ConnRowsModel& m) { m.reset(conns, hostNames().names()); });
    }

    std::shared_ptr<Engine> engine_;
    Source source_;
    int restMs_;
    AppsState state_;
    QLabel* status_;
    QWidget* body_;
    RowList* apps_;
    AppRowsModel* appRows_;
    std::unique_ptr<ListMotion> appMotion_;
    Card* detailCard_;
    QLabel* name_;
    QLabel* down_;
    QLabel* up_;
    QLabel* totals_;
    PillTabs* direction_;
    QLabel* noConns_;
    QWidget* table_;
    QListView* conns_;
    ConnRowsModel* connRows_;
    std::unique_ptr<ListMotion> connMotion_;
    Observers::Token token_ = 0;
};

// ---- Ports --------------------------------------------------------------------------------------

class StatTile : public QWidget {
  public:
    StatTile() {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
        label_ = text({}, Fonts::caption(), Palette::textSecondary);
        value_ = text({}, bold(Fonts::body(), 20), Palette::text);
        sub_ = text({}, Fonts::caption(), Palette::textSecondary, true);
        l->addWidget(label_);
        l->addWidget(value_);
        l->addWidget(sub_);
    }
    void set(const StatTileText& t) {
        label_->setText(q(t.label));
        value_->setText(q(t.value));
        sub_->setText(q(t.sub));
    }

  private:
    QLabel* label_;
    QLabel* value_;
    QLabel* sub_;
};

std::string shortTime(Date d) {
    const auto t = QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch()).count());
    return shortTimeOfDay(t.time().hour(), t.time().minute());
}

bool askInDialog(QWidget* parent, const std::string& title, const std::string& message) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(q(title));
    box.setInformativeText(q(message));
    auto* stop = box.addButton(QStringLiteral("Stop"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == stop;
}

class PortsTab : public QWidget {
  public:
    using Source = std::function<PortsExtras(const std::vector<Proc>&)>;
    using Publish = std::function<void(std::optional<BulkBarState>)>;
    PortsTab(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster, const NetworkPaneSetup& setup, Publish publish)
        : engine_(std::move(engine)), toaster_(std::move(toaster)), source_(setup.extras), confirm_(setup.confirm),
          openUrl_(setup.openUrl), restMs_(setup.portsRestMs), publish_(std::move(publish)) {
        if (!source_) source_ = [](const std::vector<Proc>& procs) { return gatherExtras(procs, ExtrasSources::live()); };
        if (!openUrl_) openUrl_ = [](const std::string& url) { QDesktopServices::openUrl(QUrl(q(url))); };
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(16);
        auto* head = new QHBoxLayout;
        header_ = text({}, Fonts::body(), Palette::textSecondary, true);
        head->addWidget(header_, 1);
        idle_ = new QPushButton;
        QObject::connect(idle_, &QPushButton::clicked, this, [this] {
            const PortsView v = view();
            ask(std::vector<std::int32_t>(v.idlePids.begin(), v.idlePids.end()));
        });
        head->addWidget(idle_);
        col->addLayout(head);
        auto* tiles = new QHBoxLayout;
        tiles->setSpacing(12);
        tiles->addStretch(1);
        for (auto*& t : tiles_) {
            t = new StatTile;
            tiles->addWidget(card(t), 2);
        }
        tiles->addStretch(1);
        col->addLayout(tiles);
        failed_ = text(QStringLiteral("System services are missing: Sweeply couldn't read them right now."),
                       Fonts::callout(), Palette::closeText, true);
        col->addWidget(failed_);
        auto* filterRow = new QHBoxLayout;
        filters_ = new PillTabs(QStringLiteral("Show"));
        filters_->onSelect = [this](const QString& v) {
            if (auto f = parseRaw<PortFilter>(v.toStdString())) filter_ = *f;
            schedule();
        };
        filterRow->addWidget(filters_);
        filterRow->addStretch(1);
        search_ = new SearchField(QStringLiteral("Port, process or folder"));
        search_->setMaximumWidth(240); // gives way before the filter tabs in a narrow pane
        search_->setMinimumWidth(120);
        search_->onChange = [this](const QString& t) {
            query_ = t.toStdString();
            draw();
        };
        // Shares the spare room with the stretch, so it reaches its full width (its prompt was cut).
        filterRow->addWidget(search_, 1);
        col->addLayout(filterRow);

        auto* table = new QWidget;
        auto* tl = new QVBoxLayout(table);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(0);
        pickHeader_ = new PickHeader(
            [this] {
                picks_.clickAllShown(order_);
                schedule();
            },
            nullptr);
        tl->addWidget(pickHeader_);
        tl->addWidget(new TableHeader(PortRowDelegate::spacing,
                                      {{QString(), 18.0}, {QStringLiteral("PORT"), 56.0}, {QStringLiteral("PROCESS"), std::nullopt},
                                       {QStringLiteral("CONNECTIONS"), 100.0}, {QStringLiteral("IDLE"), 64.0},
                                       {QStringLiteral("STATUS"), 130.0}, {QString(), 96.0}}));
        list_ = rowList("ports");
        rows_ = new PortRowsModel(list_);
        list_->setModel(rows_);
        motion_ = std::make_unique<ListMotion>(list_);
        const QPointer<PortsTab> self(this);
        PortRowHooks hooks{
            .picked = [this](const std::string& id) { return picks_.contains(id); },
            .pick =
                [this](const std::string& id, bool on, bool shift) {
                    picks_.toggle(id, on, shift, order_);
                    schedule();
                },
            .open = [this](std::uint16_t port) { openUrl_("http://localhost:" + std::to_string(port)); },
            .stop =
                [self](std::int32_t pid) {
                    // After the click has returned: the dialog must not run inside the view's event.
                    QTimer::singleShot(0, self, [self, pid] {
                        if (self) self->ask({pid});
                    });
                },
        };
        auto* delegate = new PortRowDelegate(*motion_, std::move(hooks), list_);
        list_->setItemDelegate(delegate);
        list_->setKeyRole(rowIDRole);
        list_->parts = [delegate](const QModelIndex& i, const QRect& r) { return delegate->parts(i, r); };
        tl->addWidget(list_);
        table_ = card(table);
        col->addWidget(table_);
        empty_ = text({}, Fonts::body(), Palette::textSecondary, true);
        col->addWidget(empty_);
        col->addWidget(text(q(portsFooter), Fonts::caption(), Palette::textSecondary, true));
        col->addStretch(1);
        for (const char* field : {"snapshot", "plan", "skipped", "config", "nextRunAt", "activity", "running"})
            tokens_.push_back(engine_->observers().observe(field, [guard = QPointer<PortsTab>(this)] {
                if (guard) guard->schedule();
            }));
        draw();
        poll();
    }
    ~PortsTab() override {
        for (auto t : tokens_) engine_->observers().remove(t);
    }

  private:
    PortsView view() const {
        std::vector<PortRow> rows;
        if (const auto& s = engine_->snapshot())
            rows = PortRows::rows(*s, engine_->activity(), engine_->config().allowlist, engine_->plan(),
                                  engine_->skipped(), engine_->nextRunAt(), extra_.listeners, extra_.paths,
                                  extra_.projects, extra_.docker, PortRows::homeFolder(), extra_.current);
        return PortsView(std::move(rows), filter_, query_);
    }

    void poll() {
        std::vector<Proc> procs;
        if (const auto& s = engine_->snapshot()) procs = s->procs;
        offMain<PortsExtras>(
            this, [procs, source = source_] { return source(procs); },
            [this](PortsExtras x) {
                extra_ = std::move(x);
                draw();
                QTimer::singleShot(restMs_, this, [this] { poll(); });
            });
    }

    // Engine changes come in bursts; the tab redraws once after them.
    void schedule() { redraw_.schedule(); }

    void ask(std::vector<std::int32_t> pids) {
        if (pids.empty()) return;
        const auto title = confirmTitle(pids.size());
        const std::string message = "A stopped server cannot be brought back. Unsaved work inside it may be lost.";
        const QPointer<PortsTab> self(this);
        const bool go = confirm_ ? confirm_(title, message) : askInDialog(this, title, message);
        if (self && go) stop(std::move(pids));
    }

    void stop(std::vector<std::int32_t> pids) {
        std::sort(pids.begin(), pids.end());
        std::vector<Pick> picks;
        for (auto pid : pids) picks.push_back(Pick::process(pid));
        ActNowTexts texts{.doing = "Stopping", .verb = "Stopped", .noun = "server",
                          .name = [engine = engine_](const Pick& p) { return serverName(p, engine->snapshot()); }};
        if (actNow(*engine_, picks, texts, toaster_)) picks_.picked.clear();
        schedule();
    }

    std::optional<BulkBarState> bar() {
        if (picks_.picked.empty()) return std::nullopt;
        // The bar's buttons are rebuilt with each state, so they only ask for work on the next turn.
        const QPointer<PortsTab> self(this);
        BulkAction stopNow{.title = "Stop now", .primary = true, .enabled = true, .run = [self] {
                               QTimer::singleShot(0, self, [self] {
                                   if (!self) return;
                                   const std::set<std::string> ids(self->picks_.picked.begin(), self->picks_.picked.end());
                                   self->ask(pidsOf(ids, self->view().byID));
                               });
                           }};
        return BulkBarState{.count = std::int64_t(picks_.picked.size()),
                            .actions = {std::move(stopNow)},
                            .busy = engine_->running(),
                            .clear = [self] {
                                QTimer::singleShot(0, self, [self] {
                                    if (!self) return;
                                    self->picks_.picked.clear();
                                    self->draw();
                                });
                            }};
    }

    void draw() {
        redraw_.cancel();
        const PortsView v = view();
        const double idleLimit = engine_->config().limits.devServerIdle;
        header_->setText(q(headerLine(idleLimit)));
        idle_->setText(q(idleButtonText(v)));
        idle_->setEnabled(!v.idlePids.empty());
        const auto tiles = portTiles(v, idleLimit, shortTime(engine_->nextRunAt()));
        for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->set(tiles[i]);
        failed_->setVisible(extra_.failed);
        std::vector<PillTabs::Tab> tabs;
        for (auto f : {PortFilter::all, PortFilter::dev, PortFilter::idle, PortFilter::network})
            tabs.push_back({q(toRaw(f)), q(toRaw(f)), QString::number(v.count(f)), std::nullopt});
        filters_->setTabs(std::move(tabs));
        filters_->setSelection(q(toRaw(filter_)));
        // Picks follow what can be stopped among the rows shown.
        const auto kept = cutDown({picks_.picked.begin(), picks_.picked.end()}, v.stoppable);
        picks_.picked = {kept.begin(), kept.end()};
        order_ = v.stoppable;
        pickHeader_->setState(order_.size(), true, picks_.allShown(order_), 0);
        // Rows are replaced only when they changed; a pick alone repaints them.
        if (v.shown != shown_) {
            shown_ = v.shown;
            refill(list_, *motion_, *rows_, PortRowsModel::ids(shown_),
                   [this](PortRowsModel& m) { m.reset(shown_, shortTime); });
        } else {
            list_->viewport()->update();
        }
        table_->setVisible(!v.shown.empty());
        empty_->setVisible(v.shown.empty());
        empty_->setText(q(v.emptyText()));
        publish_(bar());
    }

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    Source source_;
    std::function<bool(const std::string&, const std::string&)> confirm_;
    std::function<void(const std::string&)> openUrl_;
    int restMs_;
    Publish publish_;
    PortFilter filter_ = PortFilter::all;
    std::string query_;
    Picks<std::string> picks_;
    std::vector<std::string> order_;
    std::vector<PortRow> shown_;
    PortsExtras extra_;
    Coalesce redraw_{this, [this] { draw(); }};
    QLabel* header_;
    QPushButton* idle_;
    std::array<StatTile*, 4> tiles_{};
    QLabel* failed_;
    PillTabs* filters_;
    SearchField* search_;
    PickHeader* pickHeader_;
    RowList* list_;
    PortRowsModel* rows_;
    std::unique_ptr<ListMotion> motion_;
    Card* table_;
    QLabel* empty_;
    std::vector<Observers::Token> tokens_;
};

// ---- The pane -----------------------------------------------------------------------------------

const QString tabSetting = q(tabKey(Pane::network));

class NetworkView : public QWidget {
  public:
    NetworkView(const PaneContext& ctx, NetworkPaneSetup setup) : ctx_(ctx), setup_(std::move(setup)) {
        tab_ = networkTabFrom(QSettings().value(tabSetting).toString().toStdString());
        auto* header = new QWidget;
        auto* hl = new QVBoxLayout(header);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->setSpacing(16);
        hl->addWidget(text(QStringLiteral("Network"), Fonts::pageTitle(), Palette::text));
        tabs_ = new PillTabs(QStringLiteral("Show"));
        std::vector<PillTabs::Tab> t;
        for (auto tab : allNetworkTabs) t.push_back({q(toRaw(tab)), q(toRaw(tab)), std::nullopt, std::nullopt});
        tabs_->setTabs(std::move(t));
        tabs_->setSelection(q(toRaw(tab_)));
        tabs_->onSelect = [this](const QString& v) { setTab(networkTabFrom(v.toStdString())); };
        hl->addWidget(tabs_, 0, Qt::AlignLeft);
        // Made before the first tab, which may publish its bar at once.
        bar_ = new BulkBar(this);
        bar_->hide();
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        // The Requests tab scrolls by itself; the others scroll with the pane.
        page_ = new PaneLayout(header, [this] { return content(); }, QVariant(q(toRaw(tab_))), tab_ != NetworkTab::requests);
        col->addWidget(page_, 1);
        // The bar sits under the list rather than over it, so it never covers the last rows.
        col->addWidget(bar_, 0, Qt::AlignHCenter);
    }

  private:
    QWidget* content() {
        switch (tab_) {
        case NetworkTab::overview:
            return new OverviewTab(setup_.speedCard, setup_.readLink, setup_.wifi, setup_.overviewRestMs,
                                   setup_.rateChart);
        case NetworkTab::apps: return new AppsTab(ctx_.engine, setup_.sockets, setup_.appsRestMs);
        case NetworkTab::ports:
            return new PortsTab(ctx_.engine, ctx_.toaster, setup_, [this](std::optional<BulkBarState> s) { showBar(std::move(s)); });
        case NetworkTab::requests:
            if (setup_.requests)
                if (auto* w = setup_.requests()) return w;
            return text(QStringLiteral("Requests are not available in this build."), Fonts::body(), Palette::textSecondary);
        }
        return new QWidget;
    }

    void showBar(std::optional<BulkBarState> s) {
        // A Ports tab on its way out may still redraw once; only the shown one has a bar.
        if (tab_ != NetworkTab::ports) s.reset();
        if (s) bar_->setState(std::move(*s));
        bar_->setVisible(s.has_value());
    }

    void setTab(NetworkTab t) {
        if (t == tab_) return;
        const bool scrollChanged = (t == NetworkTab::requests) != (tab_ == NetworkTab::requests);
        tab_ = t;
        QSettings().setValue(tabSetting, q(toRaw(t)));
        tabs_->setSelection(q(toRaw(t)));
        showBar(std::nullopt);
        if (scrollChanged) {
            // PaneLayout fixes scrolling at construction: a new frame for the other kind.
            auto* old = page_;
            auto* header = old->header();
            header->setParent(nullptr);
            page_ = new PaneLayout(header, [this] { return content(); }, QVariant(q(toRaw(tab_))),
                                   tab_ != NetworkTab::requests);
            layout()->replaceWidget(old, page_);
            old->deleteLater();
        } else {
            page_->setResetKey(QVariant(q(toRaw(t))));
        }
    }

    PaneContext ctx_;
    NetworkPaneSetup setup_;
    NetworkTab tab_;
    PillTabs* tabs_;
    PaneLayout* page_;
    BulkBar* bar_;
};

} // namespace

QWidget* makeNetworkPane(const PaneContext& ctx, const NetworkPaneSetup& setup) { return new NetworkView(ctx, setup); }

QWidget* makeNetworkPane(const PaneContext& ctx) {
    NetworkPaneSetup setup;
    if (ctx.speed) setup.speedCard = [ctx] { return makeSpeedCard(ctx, ctx.speed); };
    if (ctx.proxy) setup.requests = [ctx]() -> QWidget* { return makeRequestsTab(ctx); };
    return makeNetworkPane(ctx, setup);
}

} // namespace sweeply
