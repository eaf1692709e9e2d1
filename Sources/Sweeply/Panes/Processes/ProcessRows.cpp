#include "Panes/Processes/ProcessRows.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QToolTip>

#include "Kit/ItemKind.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Model/SessionProcesses.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QFont chipFont();

} // namespace

// Wide enough for every reason a row's chip can give, so none is cut where the row has room.
double ProcessColumns::chipWidth() {
    static const std::string_view reasons[] = {
        SessionProcesses::servesDisplay, SessionProcesses::desktopService, SessionProcesses::sessionLauncher,
        SessionProcesses::startsWithDesktop, "unknown path", "allowlisted", "protected", "other user", "in use", "system", "gone"};
    const QFontMetricsF fm(chipFont());
    double widest = 0;
    for (const auto r : reasons)
        widest = std::max(widest, fm.horizontalAdvance(QString::fromUtf8(r.data(), qsizetype(r.size()))));
    return std::max(112.0, std::ceil(widest) + 18);
}

double ProcessColumns::identityWidth(double own, double terminal, bool hasTerminal, double needed) {
    if (hasTerminal || needed <= own) return own;
    return own + spacing + terminal;
}

namespace {

std::vector<TableHeader::Column> groupColumns() {
    const auto lead = Qt::AlignLeading | Qt::AlignVCenter;
    const auto trail = Qt::AlignTrailing | Qt::AlignVCenter;
    return {{"", 18, lead},  {"", 12, lead},  {"", 20, lead},  {"", std::nullopt, lead},   {"", 72, lead},
            {"", 52, trail}, {"", 44, trail}, {"", 72, trail}, {"", ProcessColumns::chipWidth(), lead}, {"", ProcessColumns::linkWidth(), lead}};
}

// A helper row indents: one spacer in place of the pick and chevron cells.
std::vector<TableHeader::Column> helperColumns() {
    auto c = groupColumns();
    c.erase(c.begin(), c.begin() + 2);
    c.insert(c.begin(), TableHeader::Column{"", 70, Qt::AlignLeading | Qt::AlignVCenter});
    return c;
}

QFont rowFont() { return Fonts::callout(); }
QFont captionFont() { return Fonts::caption(); }
QFont mono(const QFont& like, QFont::Weight weight = QFont::Normal) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (like.pixelSize() > 0)
        f.setPixelSize(like.pixelSize());
    else
        f.setPointSizeF(like.pointSizeF());
    f.setWeight(weight);
    return f;
}
QFont chipFont() {
    QFont f = Fonts::body();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    return f;
}

constexpr double lineGap = 2, linkGap = 8;
const QString reveal = QStringLiteral("Reveal");
const QString sep = QStringLiteral(" \u00b7 ");
const QString ellipsis = QStringLiteral("\u2026");

// Where every piece of one row lies; shared by painting, clicks and tooltips.
struct Geometry {
    QRectF pick, chevron, icon, name, groupLine, path, reveal, head, sep1, tail, sep2, by, terminal, pid, cpu,
        memory, chip, link;
    QString headText, tailText, byText, linkText, chipText;
    bool terminalLent = false; // the name and path lines run on over the empty terminal cell
};

bool isHelper(const RowRef& r) { return r.helper >= 0; }

// The name's and a caption line's heights, measured again only when the application font changes: every
// row's size is asked for on each refresh, and building the fonts for each costs more than the rest.
struct LineHeights {
    double name = 0, caption = 0;
};
const LineHeights& lineHeights() {
    static std::optional<QFont> basis;
    static LineHeights heights;
    const QFont app = QApplication::font();
    if (!basis || *basis != app) {
        heights = {QFontMetricsF(mono(rowFont(), QFont::DemiBold)).height(),
                   QFontMetricsF(captionFont()).height()};
        basis = app;
    }
    return heights;
}

double identityHeight(const ProcCells& c, bool groupLine) {
    const double name = lineHeights().name;
    const double line = lineHeights().caption;
    double h = name;
    if (groupLine) h += lineGap + line;
    if (!c.path.empty()) h += lineGap + line;
    if (c.hasOrigin) h += lineGap + line;
    return h;
}

QString linkTitle(const ProcLink& link) {
    switch (link.kind) {
    case ProcLink::Kind::app: return QStringLiteral("Show");
    case ProcLink::Kind::port: return QStringLiteral("Open :%1").arg(link.port);
    case ProcLink::Kind::none: break;
    }
    return {};
}

// Gives way in the order the line asks for: the parent part of the folder first (to its least),
// then what started the process (to an ellipsis), then the last folder name.
void layoutOrigin(Geometry& g, const ProcCells& c, double x, double y, double width, double height) {
    const QFontMetricsF fm(captionFont());
    const auto& o = c.origin;
    const bool folder = o.folder && o.folderPath;
    OriginLine::Split split;
    if (folder) split = OriginLine::split(*o.folder);
    const QString head = q(split.head), tail = q(split.tail), by = o.by ? q(*o.by) : QString();
    double hw = head.isEmpty() ? 0 : fm.horizontalAdvance(head);
    double tw = folder ? fm.horizontalAdvance(tail) : 0;
    const double sw = (folder && o.by) ? fm.horizontalAdvance(sep) : 0;
    double bw = o.by ? fm.horizontalAdvance(by) : 0;
    double over = hw + tw + sw + bw - width;
    if (over > 0 && hw > 0) {
        const double least = fm.horizontalAdvance(q(OriginLine::least(split.head)));
        const double cut = std::min(over, std::max(0.0, hw - least));
        hw -= cut;
        over -= cut;
    }
    if (over > 0 && bw > 0) {
        const double cut = std::min(over, std::max(0.0, bw - fm.horizontalAdvance(ellipsis)));
        bw -= cut;
        over -= cut;
    }
    if (over > 0) tw = std::max(0.0, tw - over);
    double at = x;
    if (hw > 0) {
        g.headText = fm.elidedText(head, Qt::ElideMiddle, hw + 0.5);
        if (g.headText.isEmpty()) g.headText = q(OriginLine::least(split.head));
        hw = fm.horizontalAdvance(g.headText); // the tail follows the shortened text without a gap
    }
    g.head = QRectF(at, y, hw, height);
    at += hw;
    g.tailText = fm.elidedText(tail, Qt::ElideMiddle, tw + 0.5);
    if (!g.tailText.isEmpty()) tw = std::min(tw, fm.horizontalAdvance(g.tailText));
    g.tail = QRectF(at, y, tw, height);
    at += tw;
    g.sep1 = QRectF(at, y, sw, height);
    at += sw;
    g.byText = fm.elidedText(by, Qt::ElideRight, bw + 0.5);
    if (bw > 0 && g.byText.isEmpty()) g.byText = ellipsis;
    g.by = QRectF(at, y, bw, height);
}

Geometry geometry(const QRectF& r, const ProcessRowsModel& rows, int row) {
    Geometry g;
    const RowRef& ref = rows.ref(row);
    const bool helper = isHelper(ref);
    const ProcCells& c = rows.cells(row);
    const GroupCells& group = rows.group(row);
    const auto cols = helper ? TableHeader::layout(r.width(), ProcessColumns::spacing, helperColumns())
                             : ProcessColumns::layout(r.width());
    const auto col = [&](std::size_t i, double h) {
        return QRectF(r.left() + cols[i].first, r.center().y() - h / 2, cols[i].second, h);
    };
    const std::size_t base = helper ? 2 : 3; // index of the identity column
    const double textH = QFontMetricsF(rowFont()).height();
    if (!helper) {
        g.pick = QRectF(r.left() + cols[0].first, r.center().y() - 9, 18, 18);
        g.chevron = col(1, 12);
    }
    g.icon = col(base - 1, 20);
    g.icon.setWidth(20);

    const bool line = !helper && group.groupLine.has_value();
    const double idH = identityHeight(c, line);
    const double capH = lineHeights().caption;
    const double nameH = lineHeights().name;
    // A row without a terminal lends that cell to its name, group line and path, so they are cut only
    // where the row has no room left.
    const bool hasTerminal = c.terminal != "\u2014";
    const double needed = std::max(
        {QFontMetricsF(mono(rowFont(), helper ? QFont::Normal : QFont::DemiBold)).horizontalAdvance(q(c.name)),
         line ? QFontMetricsF(captionFont()).horizontalAdvance(q(*group.groupLine)) : 0.0,
         c.path.empty() ? 0.0
                        : QFontMetricsF(mono(captionFont())).horizontalAdvance(q(c.path)) + linkGap +
                              QFontMetricsF(captionFont()).horizontalAdvance(reveal)});
    const double x = r.left() + cols[base].first;
    const double w =
        ProcessColumns::identityWidth(cols[base].second, cols[base + 1].second, hasTerminal, needed);
    g.terminalLent = w > cols[base].second;
    double y = r.center().y() - idH / 2;
    g.name = QRectF(x, y, w, nameH);
    y += nameH;
    if (line) {
        g.groupLine = QRectF(x, y + lineGap, w, capH);
        y += lineGap + capH;
    }
    if (!c.path.empty()) {
        const double rw = QFontMetricsF(captionFont()).horizontalAdvance(reveal);
        const double pw = std::max(0.0, w - linkGap - rw);
        g.path = QRectF(x, y + lineGap, pw, capH);
        g.reveal = QRectF(x + pw + linkGap, y + lineGap, rw, capH);
        y += lineGap + capH;
    }
    if (c.hasOrigin) {
        layoutOrigin(g, c, x, y + lineGap, w, capH);
        y += lineGap + capH;
    }
    g.terminal = col(base + 1, textH);
    g.pid = col(base + 2, textH);
    g.cpu = col(base + 3, textH);
    g.memory = col(base + 4, textH);
    const QFontMetricsF cf(chipFont());
    const QRectF chipCol = col(base + 5, cf.height() + 6);
    g.chipText = cf.elidedText(q(c.chip.text), Qt::ElideRight, chipCol.width() - 16);
    g.chip = QRectF(chipCol.left(), chipCol.top(), std::min(chipCol.width(), cf.horizontalAdvance(g.chipText) + 17),
                    chipCol.height());
    if (!helper) {
        g.linkText = linkTitle(group.link);
        const QRectF linkCol = col(base + 6, textH);
        const double lw = std::min(linkCol.width(), QFontMetricsF(rowFont()).horizontalAdvance(g.linkText) + 1);
        g.link = QRectF(linkCol.right() - lw, linkCol.top(), lw, linkCol.height());
    }
    return g;
}

void drawText(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment align = Qt::AlignLeading | Qt::AlignVCenter, Qt::TextElideMode elide = Qt::ElideRight) {
    if (r.width() <= 0 || text.isEmpty()) return;
    p.setFont(font);
    p.setPen(color);
    const QString shown = QFontMetricsF(font).elidedText(text, elide, r.width() + 0.5);
    p.drawText(r, int(align) | Qt::TextSingleLine, shown);
}

void drawChevron(QPainter& p, const QRectF& r, bool open, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const auto at = [&](double x, double y) { return QPointF(r.left() + x * r.width(), r.top() + y * r.height()); };
    if (open)
        p.drawPolyline(QPolygonF{at(0.2, 0.35), at(0.5, 0.65), at(0.8, 0.35)});
    else
        p.drawPolyline(QPolygonF{at(0.35, 0.2), at(0.65, 0.5), at(0.35, 0.8)});
    p.restore();
}

void drawChip(QPainter& p, const QRectF& r, const QString& text, Tone tone) {
    const auto colors = toneColors(tone);
    const auto& theme = Theme::shared();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, theme.color(colors.background));
    p.setFont(chipFont());
    p.setPen(theme.color(colors.foreground));
    p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine, text);
    p.restore();
}

QString originTip(const ProcOrigin& o) {
    return q(OriginLine::line({o.folderPath, o.by, std::nullopt}).value_or(""));
}

} // namespace

double ProcessColumns::linkWidth() {
    return std::max(76.0, std::ceil(QFontMetricsF(rowFont()).horizontalAdvance(QStringLiteral("Open :65535"))) + 2);
}

std::vector<std::pair<double, double>> ProcessColumns::layout(double width) {
    static const auto cols = groupColumns();
    return TableHeader::layout(width, spacing, cols);
}

void ProcessRowsModel::reset(std::shared_ptr<const ProcessesModel> model,
                             const std::unordered_set<std::int32_t>& expanded) {
    beginResetModel();
    model_ = std::move(model);
    rows_ = model_ ? model_->rows(expanded) : std::vector<RowRef>{};
    endResetModel();
}

bool ProcessRowsModel::holds(const QModelIndex& index) const {
    return index.isValid() && index.model() == this && index.column() == 0 && index.row() >= 0 &&
           index.row() < rowCount();
}

int ProcessRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !model_ ? 0 : int(rows_.size());
}

const ProcCells& ProcessRowsModel::cells(int row) const {
    const auto& r = ref(row);
    const auto& g = model_->cells[r.group];
    return r.helper < 0 ? g.main : g.helpers[std::size_t(r.helper)];
}

QVariant ProcessRowsModel::data(const QModelIndex& index, int role) const {
    if (!holds(index)) return {};
    const auto& c = cells(index.row());
    if (role == Qt::DisplayRole) return q(c.name);
    if (role == processKeyRole) return c.pid;
    if (role == Qt::AccessibleTextRole) {
        QStringList parts{q(c.name), QStringLiteral("pid %1").arg(c.pid), q(c.terminal), q(c.cpu) + " CPU",
                          q(c.memory), q(c.chip.text)};
        return parts.join(QStringLiteral(", "));
    }
    return {};
}

namespace {

// The rows behind an index, or none for an index the list asks about past its rows: a view may lay out
// or read out an index it kept from before a reset.
const ProcessRowsModel* rowsOf(const QModelIndex& index) {
    const auto* rows = dynamic_cast<const ProcessRowsModel*>(index.model());
    return rows && rows->holds(index) ? rows : nullptr;
}

} // namespace

ProcessRowDelegate::ProcessRowDelegate(ProcessRowHooks hooks, QObject* parent)
    : QStyledItemDelegate(parent), hooks_(std::move(hooks)) {}

QSize ProcessRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* rows = rowsOf(index);
    if (!rows) return {option.rect.width(), 0};
    const bool helper = isHelper(rows->ref(index.row()));
    const auto& c = rows->cells(index.row());
    const bool line = !helper && rows->group(index.row()).groupLine.has_value();
    const double pad = helper ? 4 : 6;
    const double h = std::max(identityHeight(c, line), 22.0) + 2 * pad + 1; // 1: the divider
    return {option.rect.width(), int(std::ceil(h))};
}

void ProcessRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* rows = rowsOf(index);
    if (!rows) return;
    QPainter& p = *painter;
    const auto& theme = Theme::shared();
    const QRectF full = option.rect;
    const QRectF r = full.adjusted(0, 0, 0, -1);
    const Geometry g = geometry(r, *rows, index.row());
    const bool helper = isHelper(rows->ref(index.row()));
    const auto& c = rows->cells(index.row());
    const auto& group = rows->group(index.row());
    const QColor text = theme.color(Palette::text), secondary = theme.color(Palette::textSecondary),
                 tint = theme.color(Palette::accent);
    p.save();

    if (!helper && c.pickable) {
        QStyleOptionButton box;
        box.rect = g.pick.toRect().adjusted(1, 1, -1, -1);
        box.state = QStyle::State_Enabled | (hooks_.picked && hooks_.picked(c.pid) ? QStyle::State_On : QStyle::State_Off);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, option.widget);
    }
    if (!helper && !group.helpers.empty())
        drawChevron(p, g.chevron, hooks_.expanded && hooks_.expanded(c.pid), theme.color(Palette::iconSecondary));
    ProgramIcon::paint(p, g.icon.topLeft(),
                       ProgramIcon::Look{.path = c.path.empty() ? std::nullopt : std::optional(c.path),
                                         .kind = c.icon,
                                         .size = 20});

    drawText(p, g.name, q(c.name), mono(rowFont(), helper ? QFont::Normal : QFont::DemiBold), text,
             Qt::AlignLeading | Qt::AlignVCenter, Qt::ElideMiddle);
    if (!g.groupLine.isEmpty()) drawText(p, g.groupLine, q(*group.groupLine), captionFont(), secondary);
    if (!g.path.isEmpty() || !g.reveal.isEmpty()) {
        drawText(p, g.path, q(c.path), mono(captionFont()), secondary, Qt::AlignLeading | Qt::AlignVCenter,
                 Qt::ElideMiddle);
        drawText(p, g.reveal, reveal, captionFont(), tint);
    }
    if (c.hasOrigin) {
        drawText(p, g.head, g.headText, captionFont(), tint, Qt::AlignLeading | Qt::AlignVCenter, Qt::ElideNone);
        drawText(p, g.tail, g.tailText, captionFont(), tint, Qt::AlignLeading | Qt::AlignVCenter, Qt::ElideNone);
        drawText(p, g.sep1, sep, captionFont(), secondary, Qt::AlignLeading | Qt::AlignVCenter, Qt::ElideNone);
        drawText(p, g.by, g.byText, captionFont(), secondary, Qt::AlignLeading | Qt::AlignVCenter, Qt::ElideNone);
    }
    const auto right = Qt::AlignTrailing | Qt::AlignVCenter;
    if (!g.terminalLent) drawText(p, g.terminal, q(c.terminal), rowFont(), text);
    drawText(p, g.pid, QString::number(c.pid), Fonts::count(), text, right);
    drawText(p, g.cpu, q(c.cpu), Fonts::count(), text, right);
    drawText(p, g.memory, q(c.memory), Fonts::count(), text, right);
    drawChip(p, g.chip, g.chipText, c.chip.tone);
    if (!helper) drawText(p, g.link, g.linkText, rowFont(), tint, right);

    p.fillRect(QRectF(full.left(), full.bottom(), full.width(), 1), theme.color(Palette::rowLine));
    p.restore();
}

bool ProcessRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* me = static_cast<QMouseEvent*>(event);
    const auto* rows = rowsOf(index);
    if (me->button() != Qt::LeftButton || !rows || rows != model) return false;
    const QRectF r = QRectF(option.rect).adjusted(0, 0, 0, -1);
    const Geometry g = geometry(r, *rows, index.row());
    const QPointF at = me->position();
    const bool helper = isHelper(rows->ref(index.row()));
    const auto& c = rows->cells(index.row());
    const auto& group = rows->group(index.row());
    const auto hit = [&](const QRectF& box) { return !box.isEmpty() && box.adjusted(-2, -2, 2, 2).contains(at); };

    if (!helper && c.pickable && hit(g.pick) && hooks_.pick) {
        hooks_.pick(c.pid, !(hooks_.picked && hooks_.picked(c.pid)), me->modifiers().testFlag(Qt::ShiftModifier));
        return true;
    }
    if (!helper && !group.helpers.empty() && hit(g.chevron) && hooks_.toggleExpanded) {
        hooks_.toggleExpanded(c.pid);
        return true;
    }
    if (hit(g.reveal) && hooks_.reveal) {
        hooks_.reveal(c.path);
        return true;
    }
    if (c.hasOrigin && c.origin.folderPath && (hit(g.head) || hit(g.tail)) && hooks_.openFolder) {
        hooks_.openFolder(*c.origin.folderPath);
        return true;
    }
    if (!helper && group.link.kind != ProcLink::Kind::none && hit(g.link) && hooks_.openLink) {
        hooks_.openLink(group);
        return true;
    }
    return false;
}

std::vector<RowList::Part> ProcessRowDelegate::parts(const QModelIndex& index, const QRect& rect) const {
    const auto* rows = rowsOf(index);
    if (!rows) return {};
    const Geometry g = geometry(QRectF(rect).adjusted(0, 0, 0, -1), *rows, index.row());
    const bool helper = isHelper(rows->ref(index.row()));
    const auto& c = rows->cells(index.row());
    const auto& group = rows->group(index.row());
    const auto box = [](const QRectF& r) { return r.toAlignedRect(); };
    std::vector<RowList::Part> out;
    const std::int32_t pid = c.pid;
    if (!helper && c.pickable && hooks_.pick)
        out.push_back({box(g.pick), QStringLiteral("Pick"),
                       [this, pid] { hooks_.pick(pid, !(hooks_.picked && hooks_.picked(pid)), false); }});
    if (!helper && !group.helpers.empty() && hooks_.toggleExpanded)
        out.push_back(
            {box(g.chevron), QStringLiteral("Helpers"), [this, pid] { hooks_.toggleExpanded(pid); }});
    if (!g.reveal.isEmpty() && hooks_.reveal)
        out.push_back({box(g.reveal), reveal, [this, path = c.path] { hooks_.reveal(path); }});
    if (c.hasOrigin && c.origin.folder && c.origin.folderPath && hooks_.openFolder)
        out.push_back({box(g.head.united(g.tail)), originTip(c.origin),
                       [this, folder = *c.origin.folderPath] { hooks_.openFolder(folder); }});
    if (!helper && group.link.kind != ProcLink::Kind::none && hooks_.openLink)
        // The model it came from is held, so the group outlives a rebuild while the link is followed.
        out.push_back({box(g.link), g.linkText, [this, held = rows->model(), &group] { hooks_.openLink(group); }});
    return out;
}

void ProcessRowDelegate::activate(const QModelIndex& index) const {
    const auto* rows = rowsOf(index);
    if (!rows || isHelper(rows->ref(index.row()))) return;
    const auto& c = rows->cells(index.row());
    if (c.pickable && hooks_.pick)
        hooks_.pick(c.pid, !(hooks_.picked && hooks_.picked(c.pid)), false);
    else if (!rows->group(index.row()).helpers.empty() && hooks_.toggleExpanded)
        hooks_.toggleExpanded(c.pid);
}

bool ProcessRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    const auto* rows = rowsOf(index);
    if (!event || !rows) return false;
    const Geometry g = geometry(QRectF(option.rect).adjusted(0, 0, 0, -1), *rows, index.row());
    const auto& c = rows->cells(index.row());
    const auto& group = rows->group(index.row());
    const QPointF at = event->pos();
    QString tip;
    if (g.name.contains(at))
        tip = q(c.name);
    else if (g.groupLine.contains(at) && group.groupLine)
        tip = q(*group.groupLine);
    else if (g.path.contains(at))
        tip = q(c.path);
    else if (c.hasOrigin && (g.head.united(g.by).contains(at)))
        tip = originTip(c.origin);
    else if (g.chip.contains(at))
        tip = q(c.chip.help);
    else if (g.link.contains(at) && group.linkHelp)
        tip = q(*group.linkHelp);
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // Names and paths are outside text: escaped, so a tooltip never reads them as markup.
    QToolTip::showText(event->globalPos(), QStringLiteral("<qt>%1</qt>").arg(tip.toHtmlEscaped()), view);
    return true;
}

} // namespace sweeply
