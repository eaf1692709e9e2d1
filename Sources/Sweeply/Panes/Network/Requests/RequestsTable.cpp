#include "Panes/Network/Requests/RequestsTable.hpp"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "Capture/FlowStore.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "Panes/Network/Requests/RequestsSidebar.hpp"
#include "Panes/Network/Requests/RequestsSymbols.hpp"
#include "Panes/Network/Requests/RequestsTableTexts.hpp"

namespace sweeply {

namespace {

namespace T = RequestsTableTexts;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QFont cellFont(bool mono) {
    QFont f = mono ? Fonts::count() : Fonts::body();
    f.setPixelSize(Fonts::body().pixelSize() > 0 ? Fonts::body().pixelSize() - 1 : 12);
    return f;
}

constexpr int rowHeight = 24;

constexpr int padding = 5;

// The # column's width for ids of that many digits in the cells' font, whose digits are of equal width.
int idWidth(int digits) {
    const QFontMetrics fm(cellFont(false));
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, fm.horizontalAdvance(QLatin1Char(c)));
    return digits * digit + 2 * padding + 2;
}

} // namespace

// The memo's rows as they are: cells format their row's fields on demand and never look up a flow. A new
// list of rows goes in piece by piece (removed, moved, inserted, changed), so the view's selection,
// current cell and scroll position stay on the rows they were on.
class RequestsModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    const std::shared_ptr<const std::vector<RequestRow>>& source() const { return source_; }
    // Stripes go with the rows in view, not with the row numbers: see RequestsTableTexts::stripePhase.
    int stripes = 0;
    int size() const { return int(rows_.size()); }
    const RequestRow& row(int r) const { return *rows_[std::size_t(r)]; }

    void replace(std::shared_ptr<const std::vector<RequestRow>> next) {
        beginResetModel();
        source_ = std::move(next);
        point();
        endResetModel();
    }

    void apply(std::shared_ptr<const std::vector<RequestRow>> next, const RequestsTableTexts::RowsChange& change) {
        if (change.wholesale) return replace(std::move(next));
        const auto old = std::exchange(source_, std::move(next)); // keeps the old rows alive until the end
        const RequestRow* fresh = source_->data();
        for (const auto& span : change.removed) {
            beginRemoveRows({}, span.first, span.last);
            rows_.erase(rows_.begin() + span.first, rows_.begin() + span.last + 1);
            endRemoveRows();
        }
        // The rows kept read their new values from here; their changed cells are reported last.
        rows_.clear();
        for (const int j : change.kept)
            if (j >= 0) rows_.push_back(fresh + j);
        if (change.reordered) {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            std::vector<const RequestRow*> before = rows_;
            std::sort(rows_.begin(), rows_.end()); // all point into one vector: its order is the new one
            std::vector<int> at(source_->size(), -1);
            for (std::size_t k = 0; k < rows_.size(); ++k) at[std::size_t(rows_[k] - fresh)] = int(k);
            QModelIndexList from = persistentIndexList(), to;
            for (const auto& index : from)
                to << index.sibling(at[std::size_t(before[std::size_t(index.row())] - fresh)], index.column());
            changePersistentIndexList(from, to);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
        for (const auto& span : change.inserted) {
            beginInsertRows({}, span.first, span.last);
            std::vector<const RequestRow*> added;
            for (int j = span.first; j <= span.last; ++j) added.push_back(fresh + j);
            rows_.insert(rows_.begin() + span.first, added.begin(), added.end());
            endInsertRows();
        }
        for (const auto& cells : change.changed)
            emit dataChanged(index(cells.firstRow, cells.firstColumn), index(cells.lastRow, cells.lastColumn));
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : size(); }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(T::columns().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= size()) return {};
        const auto& col = T::columns()[std::size_t(index.column())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qs(T::cellText(row(index.row()), col.key));
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(col.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        if (role == Qt::UserRole) return QVariant::fromValue<qulonglong>(row(index.row()).id);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= int(T::columns().size())) return {};
        const auto& col = T::columns()[std::size_t(section)];
        if (role == Qt::DisplayRole) return QString::fromUtf8(col.title);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(col.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        return {};
    }

  private:
    void point() {
        rows_.clear();
        rows_.reserve(source_->size());
        for (const auto& r : *source_) rows_.push_back(&r);
    }

    std::shared_ptr<const std::vector<RequestRow>> source_ = std::make_shared<const std::vector<RequestRow>>();
    std::vector<const RequestRow*> rows_; // into source_
};

namespace {

// Draws every cell itself, so the status colours and the URL's host stay visible on the selected row.
class CellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* model = static_cast<const RequestsModel*>(index.model());
        if (!index.isValid() || index.row() >= model->rowCount({})) return; // an index kept from before a reset
        const auto& row = model->row(index.row());
        const auto& col = T::columns()[std::size_t(index.column())];
        const auto& theme = Theme::shared();

        QStyleOptionViewItem bg = option;
        initStyleOption(&bg, index);
        bg.text.clear();
        // The view stripes by row number, which flips under rows arriving above: drawn over here.
        bg.features &= ~QStyleOptionViewItem::Alternate;
        painter->fillRect(option.rect, option.palette.brush(T::striped(index.row(), model->stripes)
                                                                ? QPalette::AlternateBase
                                                                : QPalette::Base));
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &bg, painter, widget);

        painter->save();
        const QRect r = option.rect.adjusted(padding, 0, -padding, 0);
        // The body font's digits are of equal width already; methods read best monospaced.
        const bool mono = col.key == RowOrder::Key::method;
        QFont font = cellFont(mono);
        painter->setFont(font);
        const QFontMetrics fm(font);
        const auto draw = [&](const QString& text, Swatch colour, int x, int width, Qt::Alignment align) {
            painter->setPen(theme.color(colour));
            painter->drawText(QRect(x, r.top(), width, r.height()), int(align | Qt::AlignVCenter),
                              fm.elidedText(text, Qt::ElideRight, width));
        };
        switch (col.key) {
        case RowOrder::Key::url: {
            const auto split = T::splitUrl(row.url, row.host);
            if (!split) {
                draw(qs(row.url), Palette::textSecondary, r.left(), r.width(), Qt::AlignLeft);
                break;
            }
            int x = r.left();
            const std::pair<QString, Swatch> parts[] = {{qs(split->before), Palette::textSecondary},
                                                        {qs(split->host), Palette::text},
                                                        {qs(split->after), Palette::textSecondary}};
            for (const auto& part : parts) {
                const int left = r.right() + 1 - x;
                if (left <= 0) break;
                const int w = fm.horizontalAdvance(part.first);
                draw(part.first, part.second, x, left, Qt::AlignLeft);
                if (w > left) break;
                x += w;
            }
            break;
        }
        case RowOrder::Key::code:
            // Not every desktop has a colour-emoji font: tunnels get a drawn padlock.
            if (row.locked)
                paintRequestsSymbol(*painter, QRectF(r.left(), r.center().y() - 7, 14, 14), lockSymbol,
                                    theme.color(T::codeColour(row)));
            else
                draw(qs(row.codeText), T::codeColour(row), r.left(), r.width(), Qt::AlignLeft);
            break;
        case RowOrder::Key::id:
            draw(qs(T::cellText(row, col.key)), Palette::textSecondary, r.left(), r.width(), Qt::AlignRight);
            break;
        default:
            draw(qs(T::cellText(row, col.key)), Palette::text, r.left(), r.width(),
                 col.numeric ? Qt::AlignRight : Qt::AlignLeft);
            break;
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {80, rowHeight}; }
};

} // namespace

RequestsTable::RequestsTable(FlowStore& store, Actions actions, QWidget* parent)
    : QWidget(parent), store_(store), actions_(std::move(actions)), model_(new RequestsModel(this)),
      view_(new QTableView(this)), empty_(new QWidget(view_->viewport())), emptyTitle_(new QLabel(empty_)),
      emptyHint_(new QLabel(empty_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setMinimumHeight(120);

    view_->setModel(model_);
    view_->setItemDelegate(new CellDelegate(view_));
    view_->setFrameShape(QFrame::NoFrame);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The arrows move between rows; Tab leaves the table for the next control.
    view_->setTabKeyNavigation(false);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->verticalHeader()->hide();
    // Fixed heights let the view place 10,000 rows without measuring any.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(rowHeight);

    auto* header = view_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(32);
    header->setStretchLastSection(false);
    const auto& cols = RequestsTableTexts::columns();
    for (int i = 0; i < int(cols.size()); ++i) {
        if (cols[std::size_t(i)].idealWidth == 0) {
            header->setSectionResizeMode(i, QHeaderView::Stretch);
        } else {
            header->setSectionResizeMode(i, QHeaderView::Interactive);
            header->resizeSection(i, cols[std::size_t(i)].idealWidth);
        }
    }
    connect(header, &QHeaderView::sectionResized, this, [this, header](int i, int, int width) {
        const auto& c = RequestsTableTexts::columns()[std::size_t(i)];
        if (c.idealWidth == 0) return;
        // The ids shown are never cut: their column is at least as wide as their digits need.
        const int least = c.key == RowOrder::Key::id ? idWidth(idDigits_) : c.minWidth;
        const int clamped = std::clamp(width, least, std::max(least, c.maxWidth));
        if (clamped != width) header->resizeSection(i, clamped);
    });
    fitIdColumn();
    connect(header, &QHeaderView::sectionClicked, this, [this](int i) { headerClicked(i); });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionMoved(); });
    // The selected row's detail may have been closed over it: a click on it (selected before the press)
    // or Enter opens it again.
    const auto again = [this](const QModelIndex& index) {
        if (quiet_ || !index.isValid() || !selection_) return;
        if (model_->row(index.row()).id == *selection_ && actions_.selected) actions_.selected(selection_);
    };
    connect(view_, &QAbstractItemView::activated, this, again);
    connect(view_, &QAbstractItemView::clicked, this, [this, again](const QModelIndex& index) {
        if (std::exchange(pressedOnSelection_, false)) again(index);
    });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { openMenu(at); });
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    ThinScrollBar::apply(view_);

    // The message lets every click through to the table beneath.
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* ev = new QVBoxLayout(empty_);
    ev->setContentsMargins(12, 28, 12, 0);
    ev->setSpacing(6);
    for (QLabel* l : {emptyTitle_, emptyHint_}) {
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        ev->addWidget(l, 0, Qt::AlignHCenter);
    }
    QFont headline = Fonts::body();
    headline.setWeight(QFont::DemiBold);
    emptyTitle_->setFont(headline);
    emptyHint_->setWordWrap(true);
    emptyHint_->setMaximumWidth(340);
    ev->addStretch(1);

    themeToken_ = Theme::shared().observers().observe("scheme", [this] { recolour(); });
    recolour();
    showHeaderOrder();
    refreshEmpty();
}

RequestsTable::~RequestsTable() {
    Theme::shared().observers().remove(themeToken_);
}

void RequestsTable::recolour() {
    const auto& theme = Theme::shared();
    QPalette p = view_->palette();
    p.setColor(QPalette::Base, theme.color(Palette::cardBG));
    p.setColor(QPalette::AlternateBase, theme.color(Palette::rowLine));
    p.setColor(QPalette::Highlight, theme.color(Palette::keepChip));
    p.setColor(QPalette::HighlightedText, theme.color(Palette::text));
    p.setColor(QPalette::Text, theme.color(Palette::text));
    view_->setPalette(p);
    QPalette title = emptyTitle_->palette();
    title.setColor(QPalette::WindowText, theme.color(Palette::text));
    emptyTitle_->setPalette(title);
    QPalette hint = emptyHint_->palette();
    hint.setColor(QPalette::WindowText, theme.color(Palette::textSecondary));
    emptyHint_->setPalette(hint);
    view_->viewport()->update();
}

void RequestsTable::setRows(std::shared_ptr<const std::vector<RequestRow>> rows, const AppNames& names,
                            bool storeEmpty) {
    names_ = names;
    storeEmpty_ = storeEmpty;
    if (rows && rows != model_->source()) {
        quiet_ = true;
        const auto change = RequestsTableTexts::rowsChange(*model_->source(), *rows);
        QScrollBar* bar = view_->verticalScrollBar();
        auto* selection = view_->selectionModel();
        const int before = model_->size();
        const int value = bar->value();
        const int viewport = view_->viewport()->height();
        const QModelIndex current = selection->currentIndex();
        // Rows in a new order from a header click: the selected row is brought into view.
        const bool resorted = sortOrder_ != shownOrder_;
        shownOrder_ = sortOrder_;
        std::optional<int> selectedRow;
        if (const auto picked = selection->selectedRows(); picked.size() == 1) selectedRow = picked.front().row();
        // At the end with the current cell on the last row, as Ctrl+End leaves it: the view follows the
        // rows that arrive there, and so does the current cell, so that the next Up goes on from the newest.
        // A new order is not an arrival: the current cell stays on its row.
        const bool following = !resorted && value > 0 && value >= bar->maximum() && !bar->isSliderDown() &&
                               current.isValid() && current.row() == before - 1;
        model_->stripes = RequestsTableTexts::stripePhase(change, model_->stripes, value / rowHeight);
        {
            // Each new current cell is announced to a screen reader as focused. Away from the table (typing
            // in the filter) rows taken from under the current cell move it unannounced.
            const QSignalBlocker unannounced(view_->hasFocus() ? nullptr : selection);
            model_->apply(std::move(rows), change);
        }
        // A scroll bar held by the pointer is the user's to move.
        if (!bar->isSliderDown()) {
            const int to = resorted ? RequestsTableTexts::scrollAfterSort(change, value, rowHeight, viewport, before,
                                                                          model_->size(), selectedRow)
                                    : RequestsTableTexts::scrollAfter(change, value, rowHeight, viewport, before,
                                                                      model_->size());
            if (to != bar->value()) {
                view_->doItemsLayout(); // the bar's range for the new rows
                bar->setValue(to);
            }
        }
        const int last = model_->size() - 1;
        if (following && bar->value() >= bar->maximum() && last >= 0 &&
            selection->currentIndex().row() != last) {
            // Unannounced too: a reader would otherwise hear every arriving row.
            const QSignalBlocker unannounced(selection);
            selection->setCurrentIndex(model_->index(last, current.column()), QItemSelectionModel::NoUpdate);
        }
        {
            // A wholesale change lost the selection; anything else kept it on its row.
            const QSignalBlocker unannounced(view_->hasFocus() ? nullptr : selection);
            setSelection(selection_);
        }
        view_->viewport()->update(); // the cells of a current cell or selection moved unannounced
        quiet_ = false;
        fitIdColumn();
    }
    refreshEmpty();
}

void RequestsTable::fitIdColumn() {
    std::uint64_t widest = 0;
    for (int r = 0; r < model_->size(); ++r) widest = std::max(widest, model_->row(r).id);
    const int digits = RequestsTableTexts::idDigits(widest);
    if (digits == idDigits_) return;
    idDigits_ = digits;
    auto* header = view_->horizontalHeader();
    const int column = RequestsTableTexts::column(RowOrder::Key::id);
    const int need = idWidth(digits);
    if (header->sectionSize(column) != need) header->resizeSection(column, need);
}

void RequestsTable::setCaptureState(const CaptureState& state) {
    state_ = state;
    refreshEmpty();
}

void RequestsTable::refreshEmpty() {
    const bool none = model_->size() == 0;
    if (view_->alternatingRowColors() == none) view_->setAlternatingRowColors(!none);
    empty_->setVisible(none);
    if (!none) return;
    const auto message = RequestsTableTexts::emptyMessage(storeEmpty_, state_);
    emptyTitle_->setText(qs(message.title));
    emptyHint_->setText(message.hint ? qs(*message.hint) : QString());
    emptyHint_->setVisible(message.hint.has_value());
    placeEmpty();
}

void RequestsTable::placeEmpty() {
    const QRect area = view_->viewport()->rect();
    // Lines of at most 340 points, centred; the label is sized for its wrapped height.
    const int width = std::max(std::min(340, area.width() - 24), 60);
    emptyHint_->setFixedSize(width, emptyHint_->heightForWidth(width));
    empty_->setGeometry(area);
    empty_->raise();
}

void RequestsTable::setSelection(std::optional<std::uint64_t> id) {
    const bool wasQuiet = quiet_;
    quiet_ = true;
    selection_ = id;
    int found = -1;
    if (id)
        for (int r = 0; r < model_->size(); ++r)
            if (model_->row(r).id == *id) {
                found = r;
                break;
            }
    auto* selection = view_->selectionModel();
    if (found < 0) {
        selection->clearSelection();
    } else {
        // Made current again only when it is not selected already: each new current cell is announced
        // as focused to a screen reader, and the current cell may have gone on with the newest row.
        const QModelIndexList selected = selection->selectedRows();
        const bool there = selected.size() == 1 && selected.front().row() == found;
        if (!there)
            selection->setCurrentIndex(model_->index(found, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    quiet_ = wasQuiet;
}

void RequestsTable::selectionMoved() {
    if (quiet_) return;
    std::optional<std::uint64_t> id;
    const auto picked = view_->selectionModel()->selectedRows();
    if (!picked.isEmpty()) id = model_->row(picked.front().row()).id;
    if (id == selection_) return;
    selection_ = id;
    if (actions_.selected) actions_.selected(id);
}

void RequestsTable::setSortOrder(std::vector<RowOrder> order) {
    sortOrder_ = std::move(order);
    showHeaderOrder();
}

void RequestsTable::showHeaderOrder() {
    auto* header = view_->horizontalHeader();
    if (sortOrder_.empty()) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    const auto& first = sortOrder_.front();
    header->setSortIndicator(RequestsTableTexts::column(first.key),
                             first.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void RequestsTable::headerClicked(int column) {
    const auto& cols = RequestsTableTexts::columns();
    if (column < 0 || column >= int(cols.size())) return;
    sortOrder_ = RequestsTableTexts::clicked(sortOrder_, cols[std::size_t(column)].key);
    showHeaderOrder();
    if (actions_.sorted) actions_.sorted(sortOrder_);
}

std::unique_ptr<QMenu> RequestsTable::menuFor(std::uint64_t id) {
    const auto& byID = store_.log().byID();
    const auto it = byID.find(id);
    if (it == byID.end()) return nullptr;
    const Flow& flow = it->second;
    const ProxyRules rules = actions_.rules ? actions_.rules() : ProxyRules{};
    auto menu = std::make_unique<QMenu>();
    for (const auto& item : RequestsTableTexts::menu(flow, names_.name(flow), rules, store_.pins())) {
        // Menus read "&" as a mnemonic marker; hosts and app names are shown as they are.
        auto* action = menu->addAction(qs(item.text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setEnabled(item.enabled);
        using A = RequestsTableTexts::MenuItem::Act;
        const QPointer<RequestsTable> self(this);
        QObject::connect(action, &QAction::triggered, menu.get(), [self, item] {
            if (!self) return;
            const auto& a = self->actions_;
            switch (item.act) {
            case A::copy:
                if (a.copy) a.copy(item.value);
                break;
            case A::enableSSL:
                if (a.enableSSL) a.enableSSL(item.value);
                break;
            case A::neverDecrypt:
                if (a.neverDecrypt) a.neverDecrypt(item.value);
                break;
            case A::toggle:
                if (a.toggle)
                    a.toggle(*item.pin);
                else
                    RequestsSidebar::toggle(self->store_, *item.pin);
                break;
            case A::none:
                break;
            }
        });
    }
    return menu;
}

void RequestsTable::openMenu(const QPoint& at) {
    const auto index = view_->indexAt(at);
    if (!index.isValid()) return;
    auto menu = menuFor(model_->row(index.row()).id);
    if (!menu || menu->actions().isEmpty()) return;
    menu->exec(view_->viewport()->mapToGlobal(at));
}

bool RequestsTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // An open detail closes over its row; only with none open does Escape let the row go.
        if (!actions_.closeDetail || !actions_.closeDetail()) view_->selectionModel()->clearSelection();
        return true;
    }
    if (watched == view_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto index = view_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        pressedOnSelection_ = index.isValid() && selection_ && model_->row(index.row()).id == *selection_;
    }
    if (watched == view_->viewport() && event->type() == QEvent::Resize) placeEmpty();
    return QWidget::eventFilter(watched, event);
}

} // namespace sweeply
