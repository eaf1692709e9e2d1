#include "Panes/Network/NetworkRows.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEasingCurve>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <cmath>
#include <unordered_set>

#include "Kit/Motion.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/Selection.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Model/Format.hpp"
#include "Panes/Network/NetworkModel.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QFont mono(QFont f) {
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}
QFont semibold(QFont f) {
    f.setWeight(QFont::DemiBold);
    return f;
}
QFont chipFont() {
    QFont f = Fonts::body();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    return f;
}

void drawText(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment align = Qt::AlignLeading | Qt::AlignVCenter, Qt::TextElideMode elide = Qt::ElideRight) {
    if (r.width() <= 0) return;
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, int(align) | Qt::TextSingleLine, QFontMetricsF(font).elidedText(text, elide, r.width()));
}

QSizeF chipSize(const QString& text) {
    const QFontMetricsF fm(chipFont());
    return {fm.horizontalAdvance(text) + 20 + 1, fm.height() + 8};
}

// A chip as the kit draws it, at most `width` wide, vertically centred in `cell`.
QRectF drawChip(QPainter& p, const QRectF& cell, const QString& text, Tone tone) {
    const QSizeF s = chipSize(text);
    const QRectF r(cell.left(), cell.center().y() - s.height() / 2, std::min(s.width(), cell.width()), s.height());
    const auto colors = toneColors(tone);
    const auto& theme = Theme::shared();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, theme.color(colors.background));
    drawText(p, r.adjusted(10, 0, -10, 0), text, chipFont(), theme.color(colors.foreground), Qt::AlignCenter);
    p.restore();
    return r;
}

// Whether the index names one of its model's rows now: a view may ask about one it kept from before a
// reset, and such an index draws and answers nothing.
bool listed(const QModelIndex& index) {
    return index.isValid() && index.row() < index.model()->rowCount(index.parent());
}

void divider(QPainter& p, const QRectF& full) {
    p.fillRect(QRectF(full.left(), full.bottom() - 0.0, full.width(), 1), Theme::shared().color(Palette::rowLine));
}

// Moves the painter for a row still entering; the caller restores it.
void enter(QPainter& p, const ListMotion& motion, const QModelIndex& index) {
    const double t = motion.entered(index.data(rowIDRole).toString().toStdString());
    if (t >= 1) return;
    p.setOpacity(p.opacity() * t);
    p.translate(0, -Motion::insertLift * (1 - t));
}

void tip(QHelpEvent* event, QAbstractItemView* view, const QString& text) {
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // Names, paths and addresses are outside text: escaped so a tooltip never reads them as markup.
    QToolTip::showText(event->globalPos(), QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped()), view);
}

template <class Rows, class F> std::vector<std::string> idsOf(const Rows& rows, F id) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(id(r));
    return out;
}

// The pictures of rows leaving, fading and shrinking over the list until they are gone.
class Leaving : public QWidget {
  public:
    struct Ghost {
        QRectF rect;
        QPixmap picture;
    };
    Leaving(QWidget* viewport, std::vector<Ghost> ghosts, int ms) : QWidget(viewport), ghosts_(std::move(ghosts)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(viewport->rect());
        auto* anim = new QVariantAnimation(this);
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        anim->setDuration(ms);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            t_ = v.toDouble();
            update();
        });
        QObject::connect(anim, &QVariantAnimation::finished, this, [this] { deleteLater(); });
        show();
        raise();
        anim->start();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(1 - t_);
        const double scale = 1 - (1 - Motion::removeScale) * t_;
        for (const auto& g : ghosts_) {
            p.save();
            p.translate(g.rect.center());
            p.scale(scale, scale);
            p.drawPixmap(QPointF(-g.rect.width() / 2, -g.rect.height() / 2), g.picture);
            p.restore();
        }
    }

  private:
    std::vector<Ghost> ghosts_;
    double t_ = 0;
};

QElapsedTimer& motionClock() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}

} // namespace

// ---- Motion --------------------------------------------------------------------------------------

ListMotion::ListMotion(QAbstractItemView* view) : view_(view) {}
ListMotion::~ListMotion() {
    // The clock belongs to the list, which may outlive this by a moment.
    if (clock_) {
        clock_->disconnect();
        clock_->stop();
    }
}

void ListMotion::before(const std::vector<std::string>& next) {
    const int ms = Motion::listMs(Theme::shared().reduceMotion());
    auto* model = view_->model();
    if (!filled_ || ms == 0 || !model || !view_->isVisible()) return;
    const std::unordered_set<std::string> kept(next.begin(), next.end());
    auto* viewport = view_->viewport();
    const QRect seen = viewport->visibleRegion().boundingRect();
    std::vector<Leaving::Ghost> ghosts;
    for (int i = 0; i < model->rowCount(); ++i) {
        const auto index = model->index(i, 0);
        if (kept.contains(index.data(rowIDRole).toString().toStdString())) continue;
        const QRect r = view_->visualRect(index);
        if (!r.intersects(seen)) continue; // off screen: nobody sees it go
        ghosts.push_back({QRectF(r), viewport->grab(r)});
    }
    if (!ghosts.empty()) new Leaving(viewport, std::move(ghosts), ms);
}

void ListMotion::after(const std::vector<std::string>& next) {
    const int ms = Motion::listMs(Theme::shared().reduceMotion());
    if (filled_ && ms > 0 && view_->isVisible()) {
        const std::unordered_set<std::string> had(ids_.begin(), ids_.end());
        const double now = double(motionClock().elapsed());
        for (const auto& id : next)
            if (!had.contains(id)) entering_[id] = now;
        if (!entering_.empty() && !clock_) {
            // Repaints the list while rows enter, then stops.
            clock_ = new QVariantAnimation(view_);
            clock_->setStartValue(0.0);
            clock_->setEndValue(1.0);
            clock_->setDuration(ms);
            QObject::connect(clock_, &QVariantAnimation::valueChanged, view_, [this] { view_->viewport()->update(); });
            QObject::connect(clock_, &QVariantAnimation::finished, view_, [this, ms] {
                const double at = double(motionClock().elapsed());
                std::erase_if(entering_, [&](const auto& e) { return at - e.second >= ms; });
                if (entering_.empty()) {
                    clock_->deleteLater();
                    clock_ = nullptr;
                } else {
                    clock_->start();
                }
                view_->viewport()->update();
            });
            clock_->start();
        }
    }
    ids_ = next;
    filled_ = filled_ || !next.empty();
}

double ListMotion::entered(const std::string& id) const {
    const auto it = entering_.find(id);
    if (it == entering_.end()) return 1;
    const int ms = Motion::listMs(Theme::shared().reduceMotion());
    if (ms == 0) return 1;
    const double t = std::clamp((double(motionClock().elapsed()) - it->second) / ms, 0.0, 1.0);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
}

void fitHeight(QListView* list) {
    int h = 0;
    for (int i = 0; i < list->model()->rowCount(); ++i) h += list->sizeHintForRow(i);
    list->setFixedHeight(h + 2 * list->frameWidth());
}

// ---- Apps ----------------------------------------------------------------------------------------

namespace {
constexpr double appInset = 6, iconSize = 20, appGap = 10, rateWidth = 76;

struct AppGeometry {
    QRectF label, icon, name, members, rate;
};

AppGeometry appGeometry(const QRectF& r, bool system) {
    AppGeometry g;
    g.label = r;
    const QRectF in = r.adjusted(appInset, appInset, -appInset, -appInset);
    g.icon = QRectF(in.left(), in.center().y() - iconSize / 2, iconSize, iconSize);
    g.rate = QRectF(in.right() - rateWidth, in.top(), rateWidth, in.height());
    const double left = g.icon.right() + appGap, right = g.rate.left() - appGap;
    const double nameH = QFontMetricsF(Fonts::body()).height();
    const double memH = system ? 1 + QFontMetricsF(Fonts::caption()).height() : 0;
    const double top = in.center().y() - (nameH + memH) / 2;
    g.name = QRectF(left, top, std::max(0.0, right - left), nameH);
    if (system) g.members = QRectF(left, top + nameH + 1, g.name.width(), memH - 1);
    return g;
}
} // namespace

void AppRowsModel::reset(std::vector<AppTraffic> apps, std::optional<std::string> picked) {
    beginResetModel();
    apps_ = std::move(apps);
    picked_ = std::move(picked);
    endResetModel();
}

void AppRowsModel::setPicked(std::optional<std::string> picked) {
    picked_ = std::move(picked);
    if (!apps_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

int AppRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(apps_.size()); }

QVariant AppRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& a = entry(index.row());
    switch (role) {
    case Qt::DisplayRole: return q(a.name);
    case rowIDRole: return q(a.id);
    case Qt::AccessibleTextRole: return q(a.name) + QStringLiteral(", ↓ ") + q(Format::rate(a.rate.down));
    case Qt::AccessibleDescriptionRole: return picked(index.row()) ? QStringLiteral("selected") : QString();
    default: return {};
    }
}

std::vector<std::string> AppRowsModel::ids(const std::vector<AppTraffic>& apps) {
    return idsOf(apps, [](const AppTraffic& a) { return a.id; });
}

AppRowDelegate::AppRowDelegate(const ListMotion& motion, std::function<void(const std::string&)> pick, QObject* parent)
    : QStyledItemDelegate(parent), motion_(motion), pick_(std::move(pick)) {}

QSize AppRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!listed(index)) return {option.rect.width(), 0};
    const auto* rows = static_cast<const AppRowsModel*>(index.model());
    const bool system = rows->entry(index.row()).id == "system";
    double h = QFontMetricsF(Fonts::body()).height();
    if (system) h += 1 + QFontMetricsF(Fonts::caption()).height();
    h = std::max(h, iconSize) + 2 * appInset;
    return {option.rect.width(), int(std::ceil(h))};
}

void AppRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!listed(index)) return;
    const auto* rows = static_cast<const AppRowsModel*>(index.model());
    const auto& a = rows->entry(index.row());
    const bool picked = rows->picked(index.row());
    const auto& theme = Theme::shared();
    QPainter& p = *painter;
    p.save();
    enter(p, motion_, index);
    const auto g = appGeometry(option.rect, a.id == "system");
    if (picked) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(g.label, 8, 8);
        p.fillPath(shape, theme.color(Palette::tabSelected));
    }
    ProgramIcon::paint(p, g.icon.topLeft(), ProgramIcon::Look{.path = a.iconPath, .kind = ItemKind::background, .size = iconSize});
    drawText(p, g.name, q(a.name), picked ? semibold(Fonts::body()) : Fonts::body(), theme.color(Palette::text));
    if (!g.members.isEmpty())
        drawText(p, g.members, q(membersLine(a.members)), Fonts::caption(), theme.color(Palette::textSecondary));
    drawText(p, g.rate, q(Format::rate(a.rate.down)), mono(Fonts::callout()), theme.color(Palette::textSecondary),
             Qt::AlignTrailing | Qt::AlignVCenter);
    p.restore();
}

bool AppRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || !pick_ || !listed(index)) return false;
    // The whole row takes the click.
    pick_(static_cast<const AppRowsModel*>(model)->entry(index.row()).id);
    return true;
}

void AppRowDelegate::activate(const QModelIndex& index) const {
    if (pick_ && listed(index)) pick_(static_cast<const AppRowsModel*>(index.model())->entry(index.row()).id);
}

bool AppRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    if (!event || !listed(index)) return false;
    const auto& a = static_cast<const AppRowsModel*>(index.model())->entry(index.row());
    const auto g = appGeometry(option.rect, a.id == "system");
    QString text;
    if (g.name.contains(event->pos())) text = q(a.name);
    else if (g.members.contains(event->pos())) text = q(membersLine(a.members));
    tip(event, view, text);
    return true;
}

// ---- Connections ---------------------------------------------------------------------------------

namespace {
const std::vector<TableHeader::Column>& connColumns() {
    static const std::vector<TableHeader::Column> c{{QString(), std::nullopt},
                                                    {QString(), 48.0},
                                                    {QString(), 84.0, Qt::AlignTrailing | Qt::AlignVCenter},
                                                    {QString(), 84.0, Qt::AlignTrailing | Qt::AlignVCenter},
                                                    {QString(), 84.0, Qt::AlignTrailing | Qt::AlignVCenter}};
    return c;
}
constexpr double rowPad = 6;
} // namespace

void ConnRowsModel::reset(const std::vector<TrafficConn>& conns, const std::map<std::string, std::string>& names) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(conns.size());
    for (const auto& c : conns) rows_.push_back({c, remoteText(c, names)});
    endResetModel();
}

void ConnRowsModel::rename(const std::map<std::string, std::string>& names) {
    for (auto& r : rows_) r.remote = remoteText(r.conn, names);
    if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

int ConnRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ConnRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& r = row(index.row());
    switch (role) {
    case Qt::DisplayRole: return q(r.remote);
    case rowIDRole: return q(r.conn.id);
    case Qt::AccessibleTextRole:
        return q(r.remote) + QStringLiteral(", ") + q(std::string(toRaw(r.conn.conn.proto)));
    default: return {};
    }
}

std::vector<std::string> ConnRowsModel::ids() const {
    return idsOf(rows_, [](const ConnRow& r) { return r.conn.id; });
}

std::vector<std::string> ConnRowsModel::ids(const std::vector<TrafficConn>& conns) {
    return idsOf(conns, [](const TrafficConn& c) { return c.id; });
}

ConnRowDelegate::ConnRowDelegate(const ListMotion& motion, QObject* parent) : QStyledItemDelegate(parent), motion_(motion) {}

QSize ConnRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const double h = std::max(QFontMetricsF(mono(Fonts::callout())).height(), chipSize(QStringLiteral("TCP")).height());
    return {option.rect.width(), int(std::ceil(h + 2 * rowPad + 1))};
}

void ConnRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!listed(index)) return;
    const auto& r = static_cast<const ConnRowsModel*>(index.model())->row(index.row());
    const auto& theme = Theme::shared();
    QPainter& p = *painter;
    p.save();
    enter(p, motion_, index);
    const QRectF full = option.rect;
    const QRectF line = full.adjusted(0, rowPad, 0, -rowPad - 1);
    const auto cells = TableHeader::layout(line.width(), 12, connColumns());
    const auto cell = [&](std::size_t i) { return QRectF(line.left() + cells[i].first, line.top(), cells[i].second, line.height()); };
    const QColor text = theme.color(Palette::text);
    const auto right = Qt::AlignTrailing | Qt::AlignVCenter;
    drawText(p, cell(0), q(r.remote), mono(Fonts::callout()), text, Qt::AlignLeading | Qt::AlignVCenter, Qt::ElideMiddle);
    drawChip(p, cell(1), q(std::string(toRaw(r.conn.conn.proto))), Tone::neutral);
    drawText(p, cell(2), q(Format::rate(r.conn.rate.down)), mono(Fonts::callout()), text, right);
    drawText(p, cell(3), q(Format::rate(r.conn.rate.up)), mono(Fonts::callout()), text, right);
    drawText(p, cell(4), q(connTotalText(r.conn)), mono(Fonts::callout()), text, right);
    divider(p, full.adjusted(0, 0, 0, -1));
    p.restore();
}

bool ConnRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    if (!event || !listed(index)) return false;
    const auto& r = static_cast<const ConnRowsModel*>(index.model())->row(index.row());
    const auto cells = TableHeader::layout(option.rect.width(), 12, connColumns());
    const bool onRemote = event->pos().x() < option.rect.left() + cells[0].first + cells[0].second;
    tip(event, view, onRemote ? q(r.remote) : QString());
    return true;
}

// ---- Ports ---------------------------------------------------------------------------------------

namespace {

const std::vector<TableHeader::Column>& portColumns() {
    static const std::vector<TableHeader::Column> c{{QString(), 18.0},  {QString(), 56.0},  {QString(), std::nullopt},
                                                    {QString(), 100.0}, {QString(), 64.0},  {QString(), 130.0},
                                                    {QString(), 96.0}};
    return c;
}

const QString open = QStringLiteral("Open"), stop = QStringLiteral("Stop"), network = QStringLiteral("network");

struct PortGeometry {
    QRectF pick, port, name, pid, net, sub, conns, idle, status, open, stop;
};

PortGeometry portGeometry(const QRectF& full, const PortRow& r) {
    PortGeometry g;
    const QRectF line = full.adjusted(0, rowPad, 0, -rowPad - 1);
    const auto cells = TableHeader::layout(line.width(), PortRowDelegate::spacing, portColumns());
    const auto cell = [&](std::size_t i) { return QRectF(line.left() + cells[i].first, line.top(), cells[i].second, line.height()); };
    if (r.kind == PortRow::Kind::dev) {
        const QRectF c = cell(0);
        g.pick = QRectF(c.left(), c.center().y() - 8, 16, 16);
    }
    g.port = cell(1);
    const QRectF proc = cell(2);
    const QFont nameFont = semibold(Fonts::body());
    const QFontMetricsF nameFm(nameFont), capFm(Fonts::caption());
    const bool sub = !processSubline(r).empty();
    const double h = nameFm.height() + (sub ? 2 + capFm.height() : 0);
    const double top = proc.center().y() - h / 2;
    const QString pid = QStringLiteral("pid ") + QString::number(r.pid);
    // In a narrow column the name keeps a few letters, then the pid goes, then the network mark.
    const double pidW = capFm.horizontalAdvance(pid) + 1, netW = r.exposed ? capFm.horizontalAdvance(network) + 7 : 0;
    const double nameW = nameFm.horizontalAdvance(q(r.name)) + 1;
    const double least = std::min(nameW, 48.0);
    const bool withNet = r.exposed && least + netW <= proc.width();
    // A listener whose process cannot be read (another user's) has no pid to show.
    const bool withPid = r.pid > 0 && least + 6 + pidW + (withNet ? netW : 0) <= proc.width();
    const double others = (withPid ? 6 + pidW : 0) + (withNet ? netW : 0);
    g.name = QRectF(proc.left(), top, std::clamp(proc.width() - others, std::min(least, proc.width()), nameW), nameFm.height());
    double x = g.name.right();
    if (withPid) {
        g.pid = QRectF(x + 6, top, pidW, nameFm.height());
        x = g.pid.right();
    }
    if (withNet) g.net = QRectF(x + 6, top, netW - 6, nameFm.height());
    if (sub) g.sub = QRectF(proc.left(), top + nameFm.height() + 2, proc.width(), capFm.height());
    g.conns = cell(3);
    g.idle = cell(4);
    g.status = cell(5);
    if (r.kind == PortRow::Kind::dev) {
        const QRectF a = cell(6);
        const QFontMetricsF fm(Fonts::callout());
        const double sw = fm.horizontalAdvance(stop) + 1, ow = fm.horizontalAdvance(open) + 1;
        g.stop = QRectF(a.right() - sw, a.top(), sw, a.height());
        g.open = QRectF(g.stop.left() - 10 - ow, a.top(), ow, a.height());
    }
    return g;
}

} // namespace

void PortRowsModel::reset(std::vector<PortRow> rows, std::function<std::string(Date)> time) {
    beginResetModel();
    rows_ = std::move(rows);
    status_.clear();
    status_.reserve(rows_.size());
    for (const auto& r : rows_) status_.push_back(r.status(time));
    endResetModel();
}

int PortRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant PortRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& r = row(index.row());
    switch (role) {
    case Qt::DisplayRole: return q(r.name) + QStringLiteral(" on port ") + QString::number(r.port);
    case rowIDRole: return q(r.id());
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1, %2%3, %4, %5")
            .arg(QString::number(r.port), q(r.name),
                 r.pid > 0 ? QStringLiteral(", pid ") + QString::number(r.pid) : QString(),
                 q(plural(r.connections, "connection")), q(status(index.row())));
    default: return {};
    }
}

std::vector<std::string> PortRowsModel::ids() const { return ids(rows_); }

std::vector<std::string> PortRowsModel::ids(const std::vector<PortRow>& rows) {
    return idsOf(rows, [](const PortRow& r) { return r.id(); });
}

PortRowDelegate::PortRowDelegate(const ListMotion& motion, PortRowHooks hooks, QObject* parent)
    : QStyledItemDelegate(parent), motion_(motion), hooks_(std::move(hooks)) {}

QSize PortRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!listed(index)) return {option.rect.width(), 0};
    const auto& r = static_cast<const PortRowsModel*>(index.model())->row(index.row());
    double h = QFontMetricsF(semibold(Fonts::body())).height();
    if (!processSubline(r).empty()) h += 2 + QFontMetricsF(Fonts::caption()).height();
    h = std::max(h, chipSize(QStringLiteral("x")).height());
    return {option.rect.width(), int(std::ceil(h + 2 * rowPad + 1))};
}

void PortRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!listed(index)) return;
    const auto* rows = static_cast<const PortRowsModel*>(index.model());
    const auto& r = rows->row(index.row());
    const auto& theme = Theme::shared();
    QPainter& p = *painter;
    p.save();
    enter(p, motion_, index);
    const QRectF full = option.rect;
    const auto g = portGeometry(full, r);
    const QColor text = theme.color(Palette::text), secondary = theme.color(Palette::textSecondary),
                 tint = theme.color(Palette::accent);
    if (!g.pick.isEmpty()) {
        QStyleOptionButton box;
        box.rect = g.pick.toRect();
        box.state = QStyle::State_Enabled | (hooks_.picked && hooks_.picked(r.id()) ? QStyle::State_On : QStyle::State_Off);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, option.widget);
    }
    drawText(p, g.port, QString::number(r.port), mono(Fonts::callout()), text);
    drawText(p, g.name, q(r.name), semibold(Fonts::body()), text);
    // The small texts sit on the name's baseline.
    const auto onBase = [&](const QRectF& box) {
        const double drop = QFontMetricsF(semibold(Fonts::body())).descent() - QFontMetricsF(Fonts::caption()).descent();
        return box.adjusted(0, 0, 0, -drop);
    };
    const auto bottom = Qt::AlignLeading | Qt::AlignBottom;
    if (!g.pid.isEmpty())
        drawText(p, onBase(g.pid), QStringLiteral("pid ") + QString::number(r.pid), Fonts::caption(), secondary, bottom);
    if (!g.net.isEmpty()) drawText(p, onBase(g.net), network, Fonts::caption(), theme.color(Palette::closeText), bottom);
    if (!g.sub.isEmpty())
        drawText(p, g.sub, q(processSubline(r)), Fonts::caption(), secondary, Qt::AlignLeading | Qt::AlignVCenter,
                 Qt::ElideMiddle);
    drawText(p, g.conns, q(plural(r.connections, "connection")), Fonts::callout(), text);
    drawText(p, g.idle, q(idleCell(r)), mono(Fonts::callout()), text);
    const Tone tone = r.stopsAt ? Tone::close : r.kind == PortRow::Kind::kept ? Tone::keep : Tone::neutral;
    drawChip(p, g.status, q(rows->status(index.row())), tone);
    if (!g.open.isEmpty()) {
        drawText(p, g.open, open, Fonts::callout(), tint);
        drawText(p, g.stop, stop, Fonts::callout(), tint);
    }
    divider(p, full.adjusted(0, 0, 0, -1));
    p.restore();
}

bool PortRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton || !listed(index)) return false;
    const auto& r = static_cast<const PortRowsModel*>(model)->row(index.row());
    const auto g = portGeometry(option.rect, r);
    const QPointF at = me->position();
    const auto hit = [&](const QRectF& box) { return !box.isEmpty() && box.adjusted(-3, -3, 3, 3).contains(at); };
    if (hit(g.pick) && hooks_.pick) {
        const bool on = !(hooks_.picked && hooks_.picked(r.id()));
        hooks_.pick(r.id(), on, me->modifiers().testFlag(Qt::ShiftModifier));
        return true;
    }
    if (hit(g.open) && hooks_.open) {
        hooks_.open(r.port);
        return true;
    }
    if (hit(g.stop) && hooks_.stop) {
        hooks_.stop(r.pid);
        return true;
    }
    return false;
}

std::vector<RowList::Part> PortRowDelegate::parts(const QModelIndex& index, const QRect& rect) const {
    if (!listed(index)) return {};
    const auto& r = static_cast<const PortRowsModel*>(index.model())->row(index.row());
    const auto g = portGeometry(rect, r);
    std::vector<RowList::Part> out;
    if (!g.pick.isEmpty() && hooks_.pick)
        out.push_back({g.pick.toAlignedRect(), QStringLiteral("Pick"), [this, id = r.id()] {
                           hooks_.pick(id, !(hooks_.picked && hooks_.picked(id)), false);
                       }});
    if (!g.open.isEmpty() && hooks_.open)
        out.push_back({g.open.toAlignedRect(), open, [this, port = r.port] { hooks_.open(port); }});
    if (!g.stop.isEmpty() && hooks_.stop)
        out.push_back({g.stop.toAlignedRect(), stop, [this, pid = r.pid] { hooks_.stop(pid); }});
    return out;
}

bool PortRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    if (!event || !listed(index)) return false;
    const auto* rows = static_cast<const PortRowsModel*>(index.model());
    const auto& r = rows->row(index.row());
    const auto g = portGeometry(option.rect, r);
    const QPointF at = event->pos();
    QString text;
    if (g.net.contains(at)) text = QStringLiteral("Other devices on your network can connect to this port");
    else if (g.name.contains(at)) text = q(r.name);
    else if (g.sub.contains(at)) text = q(processSubline(r));
    else if (g.stop.contains(at)) text = QStringLiteral("Stop ") + q(r.name) + QStringLiteral(" on port ") + QString::number(r.port);
    else if (g.status.contains(at)) text = q(rows->status(index.row()));
    tip(event, view, text);
    return true;
}

} // namespace sweeply
