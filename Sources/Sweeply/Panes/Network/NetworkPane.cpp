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
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include "App/QtMainQueue.hpp"
#include "Base/Dates.hpp"
#include "Engine/Engine.hpp"
#include "Engine/ManualPlanner.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/Card.hpp"
#include "Kit/Chip.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/Selection.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "Model/Format.hpp"
#include "Network/HostNames.hpp"
#include "Panes/Network/NetworkModel.hpp"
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

QPushButton* linkButton(const QString& title) {
    auto* b = new QPushButton(title);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton{border:none;padding:0;text-align:left;}"));
    tint(b, QPalette::ButtonText, Palette::accent);
    return b;
}

void clear(QLayout* l) {
    while (auto* item = l->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        if (auto* sub = item->layout()) clear(sub);
        delete item;
    }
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

// The last 30 rates as two lines, scaled to the highest value; a hover shows the point's figures.
class RateLine : public QWidget {
  public:
    RateLine() {
        setFixedHeight(54);
        setMouseTracking(true);
        setAccessibleName(QStringLiteral("Traffic over the last 60 seconds"));
    }
    void set(const std::vector<RatePoint>& pts) {
        points_ = pts;
        update();
    }

  protected:
    void leaveEvent(QEvent*) override {
        hover_.reset();
        update();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (points_.empty()) return;
        const double x = e->position().x() / std::max(1, width());
        hover_ = std::clamp<std::size_t>(std::size_t(x * double(RateChart::capacity)), 0, points_.size() - 1);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& theme = Theme::shared();
        double top = 1;
        for (const auto& pt : points_) top = std::max({top, pt.rate.down, pt.rate.up});
        const double step = width() / double(RateChart::capacity - 1);
        const auto at = [&](std::size_t i, double v) {
            return QPointF(double(i) * step, height() - 2 - (height() - 4) * v / top);
        };
        for (int series = 0; series < 2; ++series) {
            QPainterPath path;
            for (std::size_t i = 0; i < points_.size(); ++i) {
                const double v = series == 0 ? points_[i].rate.down : points_[i].rate.up;
                i == 0 ? path.moveTo(at(i, v)) : path.lineTo(at(i, v));
            }
            p.setPen(QPen(theme.color(series == 0 ? Palette::accent : Palette::amber), 1.5));
            p.drawPath(path);
        }
        if (hover_ && *hover_ < points_.size()) {
            const double x = double(*hover_) * step;
            p.setPen(QPen(theme.color(Palette::rowLine), 1));
            p.drawLine(QPointF(x, 0), QPointF(x, height()));
            const auto& r = points_[*hover_].rate;
            const QString t = QStringLiteral("↓ %1  ↑ %2").arg(q(Format::rate(r.down)), q(Format::rate(r.up)));
            p.setFont(Fonts::caption());
            QRectF box = p.fontMetrics().boundingRect(t).adjusted(-6, -3, 6, 3);
            box.moveTo(std::min(x + 6, width() - box.width() - 1), 1);
            p.setPen(theme.color(Palette::cardLine));
            p.setBrush(theme.color(Palette::cardBG));
            p.drawRoundedRect(box, 6, 6);
            p.setPen(theme.color(Palette::text));
            p.drawText(box, Qt::AlignCenter, t);
        }
    }

  private:
    std::vector<RatePoint> points_;
    std::optional<std::size_t> hover_;
};

// ---- Overview ---------------------------------------------------------------------------------

using Read = std::pair<std::optional<NetLink>, std::optional<CounterRead>>;

class OverviewTab : public QWidget {
  public:
    OverviewTab(const std::function<QWidget*()>& speedCard, std::function<Read()> source) : source_(std::move(source)) {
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
        line_ = new RateLine;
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
    void poll() {
        offMain<Read>(
            this,
            [source = source_] {
                if (source) return source();
                auto link = NetworkInfo::current();
                std::optional<CounterRead> r;
                if (link) r = NetworkInfo::read(link->bsd, currentDate());
                return Read{std::move(link), std::move(r)};
            },
            [this](Read got) {
                if (linkChanged(link_, got.first)) {
                    publicIP_.reset();
                    ipFailed_ = false;
                }
                link_ = std::move(got.first);
                chart_.add(got.second);
                drawNow();
                drawConnection();
                QTimer::singleShot(2000, this, [this] { poll(); });
            });
    }

    void drawNow() {
        const auto r = chart_.now();
        down_->setText(QStringLiteral("↓ ") + q(Format::rate(r.down)));
        up_->setText(QStringLiteral("↑ ") + q(Format::rate(r.up)));
        line_->set(chart_.points());
    }

    void askPublicIP(ActionRunner::Finish finish) {
        if (!net_) net_ = new QNetworkAccessManager(this);
        QNetworkRequest req(QUrl(QStringLiteral("https://one.one.one.one/cdn-cgi/trace")));
        req.setTransferTimeout(10000);
        req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        auto* reply = net_->get(req);
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, finish] {
            reply->deleteLater();
            const auto body = reply->readAll().toStdString();
            const auto parsed = reply->error() == QNetworkReply::NoError || !body.empty() ? parseTrace(body)
                                                                                           : std::nullopt;
            if (parsed) {
                publicIP_ = publicIPText(parsed->first, parsed->second);
                ipFailed_ = false;
            } else {
                ipFailed_ = true;
            }
            drawConnection();
            finish(ipFailed_ ? ActionOutcome::fail() : ActionOutcome::done());
        });
    }

    void drawConnection() {
        // The grid is rebuilt only when what it shows changes; the poll runs every 2 s.
        const auto key = std::tuple(link_, publicIP_, ipFailed_);
        if (drawn_ && *drawn_ == key) return;
        drawn_ = key;
        clear(connBox_);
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
        for (const auto& row : connectionRows(*link_, "unavailable", publicIP_.value_or(""))) {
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
                if (row.label == "Wi-Fi name") tint(v, QPalette::WindowText, Palette::textSecondary);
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
    std::optional<std::tuple<std::optional<NetLink>, std::optional<std::string>, bool>> drawn_;
    QNetworkAccessManager* net_ = nullptr;
    std::function<Read()> source_;
};

// ---- Apps ---------------------------------------------------------------------------------------

bool isMine(std::int32_t pid) {
    // The owner of the process's /proc folder is its user; a process that is gone is nobody's.
    struct stat st{};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

class AppsTab : public QWidget {
  public:
    using Source = std::function<std::optional<std::vector<NetProc>>()>;
    AppsTab(std::shared_ptr<Engine> engine, Source source) : engine_(std::move(engine)), source_(std::move(source)) {
        if (!source_) source_ = [] { return SocketTraffic::sample(); };
        box_ = new QVBoxLayout(this);
        box_->setContentsMargins(0, 0, 0, 0);
        box_->setSpacing(12);
        token_ = hostNames().observers().observe("names", [guard = QPointer<AppsTab>(this)] {
            if (guard) guard->draw();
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
            QTimer::singleShot(2000, this, [this] { poll(); });
        });
    }

    void draw() {
        clear(box_);
        if (const auto line = state_.statusLine(); line && (state_.failed || state_.apps.empty()))
            box_->addWidget(text(q(*line), state_.failed ? Fonts::callout() : Fonts::body(),
                                 state_.failed ? Palette::closeText : Palette::textSecondary));
        if (state_.apps.empty()) {
            box_->addStretch(1);
            return;
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* list = new QWidget;
        list->setFixedWidth(260 - 2 * Card::padding);
        auto* lb = new QVBoxLayout(list);
        lb->setContentsMargins(0, 0, 0, 0);
        lb->setSpacing(0);
        lb->addWidget(new TableHeader(10, {{QString(), 20.0}, {QStringLiteral("APP"), std::nullopt},
                                           {QStringLiteral("↓ NOW"), 76.0, Qt::AlignRight | Qt::AlignVCenter}}));
        for (const auto& a : state_.apps) {
            auto* b = new QPushButton;
            b->setFlat(true);
            b->setCheckable(true);
            b->setChecked(state_.picked == a.id);
            b->setAccessibleName(q(a.name));
            auto* bl = new QHBoxLayout(b);
            bl->setContentsMargins(6, 6, 6, 6);
            bl->setSpacing(10);
            auto* names = new QVBoxLayout;
            names->setSpacing(1);
            QFont nameFont = Fonts::body();
            if (state_.picked == a.id) nameFont.setWeight(QFont::DemiBold);
            auto* name = text(q(a.name), nameFont, Palette::text);
            name->setMinimumWidth(40);
            names->addWidget(name);
            if (a.id == "system") {
                // One line: cut at the end with the whole list as its tooltip.
                const QString all = q(membersLine(a.members));
                auto* members = text(QFontMetrics(Fonts::caption()).elidedText(all, Qt::ElideRight, 96),
                                     Fonts::caption(), Palette::textSecondary);
                members->setToolTip(all);
                names->addWidget(members);
            }
            auto* icon = new QWidget;
            icon->setFixedSize(20, 1);
            bl->addWidget(icon);
            bl->addLayout(names, 1);
            auto* rate = text(q(Format::rate(a.rate.down)), Fonts::callout(), Palette::textSecondary);
            rate->setFixedWidth(76);
            rate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            bl->addWidget(rate);
            b->setMinimumHeight(a.id == "system" ? 46 : 32);
            b->setStyleSheet(state_.picked == a.id
                                 ? QStringLiteral("QPushButton{border:none;border-radius:8px;background:%1;}")
                                       .arg(Theme::shared().color(Palette::tabSelected).name())
                                 : QStringLiteral("QPushButton{border:none;background:transparent;}"));
            const auto id = a.id;
            QObject::connect(b, &QPushButton::clicked, this, [this, id] {
                state_.picked = id;
                QTimer::singleShot(0, this, [this] { draw(); });
            });
            lb->addWidget(b);
        }
        lb->addStretch(1);
        row->addWidget(card(list), 0, Qt::AlignTop);
        if (const auto* e = state_.pickedEntry()) row->addWidget(card(detail(*e)), 1, Qt::AlignTop);
        else row->addStretch(1);
        box_->addLayout(row);
        box_->addStretch(1);
    }

    QWidget* detail(const AppTraffic& e) {
        auto* w = new QWidget;
        auto* col = new QVBoxLayout(w);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(12);
        auto* head = new QHBoxLayout;
        head->setSpacing(16);
        head->addWidget(text(q(e.name), Fonts::sectionTitle(), Palette::text));
        head->addStretch(1);
        head->addWidget(text(QStringLiteral("↓ ") + q(Format::rate(e.rate.down)), Fonts::body(), Palette::accent));
        head->addWidget(text(QStringLiteral("↑ ") + q(Format::rate(e.rate.up)), Fonts::body(), Palette::amber));
        head->addWidget(text(q(totalsCaption(e)), Fonts::caption(), Palette::textSecondary));
        col->addLayout(head);
        auto* tabs = new PillTabs(QStringLiteral("Direction"));
        std::vector<PillTabs::Tab> t;
        for (auto d : {NetDirection::outbound, NetDirection::inbound}) {
            const auto n = std::count_if(e.conns.begin(), e.conns.end(), [&](const TrafficConn& c) { return c.direction == d; });
            t.push_back({q(toRaw(d)), q(toRaw(d)), QString::number(n), std::nullopt});
        }
        tabs->setTabs(std::move(t));
        tabs->setSelection(q(toRaw(state_.direction)));
        tabs->onSelect = [this](const QString& v) {
            if (auto d = parseRaw<NetDirection>(v.toStdString())) state_.direction = *d;
            QTimer::singleShot(0, this, [this] { draw(); });
        };
        col->addWidget(tabs, 0, Qt::AlignLeft);
        const auto conns = state_.shownConns();
        if (conns.empty()) {
            col->addWidget(text(q(noConnectionsText(state_.direction)), Fonts::body(), Palette::textSecondary));
            return w;
        }
        const std::vector<TableHeader::Column> columns{
            {QStringLiteral("REMOTE"), std::nullopt},
            {QStringLiteral("PROTO"), 48.0},
            {QStringLiteral("↓ NOW"), 84.0, Qt::AlignRight | Qt::AlignVCenter},
            {QStringLiteral("↑ NOW"), 84.0, Qt::AlignRight | Qt::AlignVCenter},
            {QStringLiteral("↓ TOTAL"), 84.0, Qt::AlignRight | Qt::AlignVCenter}};
        auto* table = new QVBoxLayout;
        table->setSpacing(0);
        table->addWidget(new TableHeader(12, columns));
        for (const auto& c : conns) {
            auto* r = new QHBoxLayout;
            r->setContentsMargins(0, 6, 0, 6);
            r->setSpacing(12);
            auto* remote = text(q(remoteText(c, hostNames().names())), monoFont(), Palette::text);
            remote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            remote->setToolTip(remote->text());
            r->addWidget(remote, 1);
            auto* chip = new Chip(q(toRaw(c.conn.proto)), Tone::neutral);
            auto* chipBox = new QWidget;
            chipBox->setFixedWidth(48);
            auto* cl = new QHBoxLayout(chipBox);
            cl->setContentsMargins(0, 0, 0, 0);
            cl->addWidget(chip);
            cl->addStretch(1);
            r->addWidget(chipBox);
            for (const auto& v : {Format::rate(c.rate.down), Format::rate(c.rate.up), Format::bytes(c.conn.bytesIn)}) {
                auto* l = text(q(v), Fonts::callout(), Palette::text);
                l->setFixedWidth(84);
                l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                r->addWidget(l);
            }
            table->addLayout(r);
            auto* line = new QWidget;
            line->setFixedHeight(1);
            line->setAutoFillBackground(true);
            tint(line, QPalette::Window, Palette::rowLine);
            table->addWidget(line);
        }
        col->addLayout(table);
        return w;
    }

    std::shared_ptr<Engine> engine_;
    Source source_;
    AppsState state_;
    QVBoxLayout* box_;
    Observers::Token token_ = 0;
};

// ---- Ports --------------------------------------------------------------------------------------

class StatTile : public QWidget {
  public:
    explicit StatTile(const StatTileText& t) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
        l->addWidget(text(q(t.label), Fonts::caption(), Palette::textSecondary));
        l->addWidget(text(q(t.value), bold(Fonts::body(), 20), Palette::text));
        l->addWidget(text(q(t.sub), Fonts::caption(), Palette::textSecondary, true));
    }
};

std::string shortTime(Date d) {
    const auto t = QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch()).count());
    return QLocale::system().toString(t.time(), QLocale::ShortFormat).toStdString();
}

class PortsTab : public QWidget {
  public:
    using Source = std::function<PortsExtras(const std::vector<Proc>&)>;
    PortsTab(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster, Source source)
        : engine_(std::move(engine)), toaster_(std::move(toaster)), source_(std::move(source)) {
        if (!source_) source_ = [](const std::vector<Proc>& procs) { return gatherExtras(procs, ExtrasSources::live()); };
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(16);
        auto* head = new QHBoxLayout;
        header_ = text({}, Fonts::body(), Palette::textSecondary, true);
        head->addWidget(header_, 1);
        idle_ = new QPushButton;
        QObject::connect(idle_, &QPushButton::clicked, this, [this] {
            const PortsView v = view();
            confirm(std::vector<std::int32_t>(v.idlePids.begin(), v.idlePids.end()));
        });
        head->addWidget(idle_);
        col->addLayout(head);
        tiles_ = new QHBoxLayout;
        tiles_->setSpacing(12);
        col->addLayout(tiles_);
        failed_ = text(QStringLiteral("System services are missing: Sweeply couldn't read them right now."),
                       Fonts::callout(), Palette::closeText, true);
        col->addWidget(failed_);
        auto* filterRow = new QHBoxLayout;
        filters_ = new PillTabs(QStringLiteral("Show"));
        filters_->onSelect = [this](const QString& v) {
            if (auto f = parseRaw<PortFilter>(v.toStdString())) filter_ = *f;
            QTimer::singleShot(0, this, [this] { draw(); });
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
        filterRow->addWidget(search_);
        col->addLayout(filterRow);
        tableHolder_ = new QVBoxLayout;
        col->addLayout(tableHolder_);
        col->addWidget(text(q(portsFooter), Fonts::caption(), Palette::textSecondary, true));
        col->addStretch(1);
        for (const char* field : {"snapshot", "plan", "skipped", "config", "nextRunAt", "activity"})
            tokens_.push_back(engine_->observers().observe(field, [guard = QPointer<PortsTab>(this)] {
                if (guard) guard->draw();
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
                                  extra_.projects, extra_.docker);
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
                QTimer::singleShot(5000, this, [this] { poll(); });
            });
    }

    void confirm(std::vector<std::int32_t> pids) {
        if (pids.empty()) return;
        QMessageBox box(QMessageBox::Warning, q(confirmTitle(pids.size())),
                        QStringLiteral("A stopped server cannot be brought back. Unsaved work inside it may be lost."),
                        QMessageBox::Cancel, this);
        auto* stop = box.addButton(QStringLiteral("Stop"), QMessageBox::DestructiveRole);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        if (box.clickedButton() == stop) this->stop(std::move(pids));
    }

    void stop(std::vector<std::int32_t> pids) {
        std::sort(pids.begin(), pids.end());
        std::vector<Pick> picks;
        for (auto pid : pids) picks.push_back(Pick::process(pid));
        ActNowTexts texts{.doing = "Stopping", .verb = "Stopped", .noun = "server",
                          .name = [engine = engine_](const Pick& p) { return serverName(p, engine->snapshot()); }};
        if (actNow(*engine_, picks, texts, toaster_)) picks_.picked.clear();
        draw();
    }

    void draw() {
        const PortsView v = view();
        const double idleLimit = engine_->config().limits.devServerIdle;
        header_->setText(q(headerLine(idleLimit)));
        idle_->setText(q(idleButtonText(v)));
        idle_->setEnabled(!v.idlePids.empty());
        clear(tiles_);
        tiles_->addStretch(1);
        for (const auto& t : portTiles(v, idleLimit, shortTime(engine_->nextRunAt()))) tiles_->addWidget(card(new StatTile(t)), 2);
        tiles_->addStretch(1);
        failed_->setVisible(extra_.failed);
        std::vector<PillTabs::Tab> tabs;
        for (auto f : {PortFilter::all, PortFilter::dev, PortFilter::idle, PortFilter::network})
            tabs.push_back({q(toRaw(f)), q(toRaw(f)), QString::number(v.count(f)), std::nullopt});
        filters_->setTabs(std::move(tabs));
        filters_->setSelection(q(toRaw(filter_)));
        // Picks follow what can be stopped among the rows shown.
        std::set<std::string> picked(picks_.picked.begin(), picks_.picked.end());
        const auto kept = cutDown(picked, v.stoppable);
        picks_.picked = {kept.begin(), kept.end()};
        order_ = v.stoppable;
        clear(tableHolder_);
        if (v.shown.empty()) {
            tableHolder_->addWidget(text(q(v.emptyText()), Fonts::body(), Palette::textSecondary));
            return;
        }
        auto* table = new QWidget;
        auto* tl = new QVBoxLayout(table);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(0);
        if (!picks_.picked.empty()) {
            auto* stopPicked = new QPushButton(QStringLiteral("Stop now (%1)").arg(picks_.picked.size()));
            QObject::connect(stopPicked, &QPushButton::clicked, this, [this, byID = v.byID] {
                std::set<std::string> ids(picks_.picked.begin(), picks_.picked.end());
                confirm(pidsOf(ids, byID));
            });
            tl->addWidget(stopPicked, 0, Qt::AlignLeft);
        }
        tl->addWidget(new TableHeader(12, {{QString(), 18.0}, {QStringLiteral("PORT"), 56.0}, {QStringLiteral("PROCESS"), std::nullopt},
                                           {QStringLiteral("CONNECTIONS"), 100.0}, {QStringLiteral("IDLE"), 64.0},
                                           {QStringLiteral("STATUS"), 130.0}, {QString(), 96.0}}));
        for (const auto& r : v.shown) tl->addWidget(row(r));
        tableHolder_->addWidget(card(table));
    }

    QWidget* row(const PortRow& r) {
        auto* w = new QWidget;
        auto* outer = new QVBoxLayout(w);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto* l = new QHBoxLayout;
        l->setContentsMargins(0, 6, 0, 6);
        l->setSpacing(12);
        const QString what = q(r.name) + QStringLiteral(" on port ") + QString::number(r.port);
        if (r.kind == PortRow::Kind::dev) {
            auto* box = pickBox<std::string>(r.id(), what, picks_, order_, [this] {
                QTimer::singleShot(0, this, [this] { draw(); });
            });
            box->setFixedWidth(18);
            l->addWidget(box);
        } else {
            auto* none = new QWidget;
            none->setFixedSize(18, 1);
            l->addWidget(none);
        }
        auto* port = text(QString::number(r.port), monoFont(), Palette::text);
        port->setFixedWidth(56);
        l->addWidget(port);
        auto* proc = new QVBoxLayout;
        proc->setSpacing(2);
        auto* first = new QHBoxLayout;
        first->setSpacing(6);
        QFont nf = Fonts::body();
        nf.setWeight(QFont::DemiBold);
        first->addWidget(text(q(r.name), nf, Palette::text));
        first->addWidget(text(QStringLiteral("pid ") + QString::number(r.pid), Fonts::caption(), Palette::textSecondary));
        if (r.exposed) {
            auto* net = text(QStringLiteral("network"), Fonts::caption(), Palette::closeText);
            net->setToolTip(QStringLiteral("Other devices on your network can connect to this port"));
            first->addWidget(net);
        }
        first->addStretch(1);
        proc->addLayout(first);
        if (const auto sub = processSubline(r); !sub.empty()) {
            auto* s = text(q(sub), Fonts::caption(), Palette::textSecondary);
            s->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            s->setToolTip(s->text());
            proc->addWidget(s);
        }
        auto* procBox = new QWidget;
        procBox->setLayout(proc);
        procBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->addWidget(procBox, 1);
        auto* conns = text(q(plural(r.connections, "connection")), Fonts::callout(), Palette::text);
        conns->setFixedWidth(100);
        l->addWidget(conns);
        auto* idle = text(q(idleCell(r)), monoFont(), Palette::text);
        idle->setFixedWidth(64);
        l->addWidget(idle);
        auto* statusBox = new QWidget;
        statusBox->setFixedWidth(130);
        auto* sl = new QHBoxLayout(statusBox);
        sl->setContentsMargins(0, 0, 0, 0);
        const Tone tone = r.stopsAt ? Tone::close : r.kind == PortRow::Kind::kept ? Tone::keep : Tone::neutral;
        sl->addWidget(new Chip(q(r.status(shortTime)), tone));
        sl->addStretch(1);
        l->addWidget(statusBox);
        auto* actions = new QWidget;
        actions->setFixedWidth(96);
        auto* al = new QHBoxLayout(actions);
        al->setContentsMargins(0, 0, 0, 0);
        al->setSpacing(10);
        al->addStretch(1);
        if (r.kind == PortRow::Kind::dev) {
            auto* open = linkButton(QStringLiteral("Open"));
            const auto port = r.port;
            QObject::connect(open, &QPushButton::clicked, this, [port] {
                QDesktopServices::openUrl(QUrl(QStringLiteral("http://localhost:%1").arg(port)));
            });
            auto* stop = linkButton(QStringLiteral("Stop"));
            stop->setAccessibleName(QStringLiteral("Stop ") + what);
            const auto pid = r.pid;
            QObject::connect(stop, &QPushButton::clicked, this, [this, pid] {
                QTimer::singleShot(0, this, [this, pid] { confirm({pid}); });
            });
            al->addWidget(open);
            al->addWidget(stop);
        }
        l->addWidget(actions);
        outer->addLayout(l);
        auto* line = new QWidget;
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        tint(line, QPalette::Window, Palette::rowLine);
        outer->addWidget(line);
        return w;
    }

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    Source source_;
    PortFilter filter_ = PortFilter::all;
    std::string query_;
    Picks<std::string> picks_;
    std::vector<std::string> order_;
    PortsExtras extra_;
    QLabel* header_;
    QPushButton* idle_;
    QHBoxLayout* tiles_;
    QLabel* failed_;
    PillTabs* filters_;
    SearchField* search_;
    QVBoxLayout* tableHolder_;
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
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        // The Requests tab scrolls by itself; the others scroll with the pane.
        page_ = new PaneLayout(header, [this] { return content(); }, QVariant(q(toRaw(tab_))), tab_ != NetworkTab::requests);
        col->addWidget(page_);
    }

  private:
    QWidget* content() {
        switch (tab_) {
        case NetworkTab::overview: return new OverviewTab(setup_.speedCard, setup_.readLink);
        case NetworkTab::apps: return new AppsTab(ctx_.engine, setup_.sockets);
        case NetworkTab::ports: return new PortsTab(ctx_.engine, ctx_.toaster, setup_.extras);
        case NetworkTab::requests:
            if (setup_.requests)
                if (auto* w = setup_.requests()) return w;
            return text(QStringLiteral("Requests are not available in this build."), Fonts::body(), Palette::textSecondary);
        }
        return new QWidget;
    }

    void setTab(NetworkTab t) {
        if (t == tab_) return;
        const bool scrollChanged = (t == NetworkTab::requests) != (tab_ == NetworkTab::requests);
        tab_ = t;
        QSettings().setValue(tabSetting, q(toRaw(t)));
        tabs_->setSelection(q(toRaw(t)));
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
