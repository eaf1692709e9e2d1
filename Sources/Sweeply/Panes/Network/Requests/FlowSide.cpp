#include "Panes/Network/Requests/FlowSide.hpp"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>

#include "Base/Hash.hpp"
#include "Kit/Labels.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Spinner.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "Kit/Tinted.hpp"
#include "Panes/Network/Requests/JsonTreeModel.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QFont monoCallout() {
    QFont f = Fonts::callout();
    f.setStyleHint(QFont::Monospace);
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    return f;
}

QLabel* secondary(const QString& text, const QFont& font = Fonts::callout()) {
    auto* l = plainLabel(text, font, Palette::textSecondary);
    tint(l, QPalette::WindowText, Palette::textSecondary);
    return l;
}

struct Message {
    const std::vector<ProxyHeader>* headers = nullptr;
    const Bytes* body = nullptr;
    bool truncated = false;
};

Message messageOf(const Flow& f, FlowDetailSide side) {
    if (side == FlowDetailSide::request && f.request) return {&f.request->headers, &f.request->body, f.request->truncated};
    if (side == FlowDetailSide::response && f.response)
        return {&f.response->headers, &f.response->body, f.response->truncated};
    return {};
}

// Copies the selected cells of a table or list, one row a line, cells separated by tabs.
void copyable(QAbstractItemView* view) {
    auto* copy = new QAction(view);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    view->addAction(copy);
    QObject::connect(copy, &QAction::triggered, view, [view] {
        auto list = view->selectionModel()->selectedIndexes();
        std::sort(list.begin(), list.end());
        QString text;
        int row = -1;
        for (const auto& i : list) {
            if (row != -1) text += i.row() == row ? QStringLiteral("\t") : QStringLiteral("\n");
            row = i.row();
            text += i.data().toString();
        }
        QGuiApplication::clipboard()->setText(text);
    });
}

// Rows wrap at word boundaries or anywhere, up to a number of lines.
class LinesDelegate : public QStyledItemDelegate {
  public:
    LinesDelegate(int lines, QObject* parent) : QStyledItemDelegate(parent), lines_(lines) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const int most = QFontMetrics(option.font).lineSpacing() * lines_ + 6;
        return {s.width(), std::min(s.height(), most)};
    }

  private:
    int lines_;
};

void plainView(QAbstractItemView* v) {
    v->setFrameShape(QFrame::NoFrame);
    v->setFont(monoCallout());
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab goes on to the next control, not from cell to cell: a table here would keep the focus for ever.
    v->setTabKeyNavigation(false);
    v->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    v->viewport()->setAutoFillBackground(false);
    v->setAutoFillBackground(false);
    ThinScrollBar::apply(v);
}

// Names in the secondary colour of the scheme shown now, not of the one the table was made in.
class PairsModel : public QStandardItemModel {
  public:
    using QStandardItemModel::QStandardItemModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::ForegroundRole && index.column() == 0) return Theme::shared().color(Palette::textSecondary);
        return QStandardItemModel::data(index, role);
    }
};

QWidget* pairs(const FlowText::Pairs& list) {
    if (list.empty()) return secondary(QStringLiteral("None"));
    auto* model = new PairsModel(static_cast<int>(list.size()), 2);
    for (std::size_t i = 0; i < list.size(); ++i) {
        model->setItem(static_cast<int>(i), 0, new QStandardItem(q(list[i].first)));
        model->setItem(static_cast<int>(i), 1, new QStandardItem(q(list[i].second)));
    }
    auto* table = new QTableView;
    model->setParent(table);
    table->setModel(model);
    plainView(table);
    table->setShowGrid(false);
    table->setWordWrap(true);
    table->setTextElideMode(Qt::ElideRight);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setItemDelegate(new LinesDelegate(4, table));
    QObject::connect(table->horizontalHeader(), &QHeaderView::sectionResized, table,
                     [table] { table->resizeRowsToContents(); });
    table->resizeRowsToContents();
    copyable(table);
    return table;
}

// Outgoing amber, incoming teal; on the selection's highlight both take its text colour.
QPixmap arrow(bool up, bool selected = false) {
    QPixmap p(QSize(14, 14) * 2);
    p.setDevicePixelRatio(2);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const Swatch colour = selected ? Palette::onPrimary : up ? Palette::amber : Palette::accent;
    g.setPen(QPen(Theme::shared().color(colour), 1.6, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    const double x = 7, top = 2.5, bottom = 11.5;
    const double tip = up ? top : bottom, tail = up ? bottom : top, wing = up ? 4 : -4;
    g.drawLine(QPointF(x, tail), QPointF(x, tip));
    g.drawLine(QPointF(x, tip), QPointF(x - 3.5, tip + wing));
    g.drawLine(QPointF(x, tip), QPointF(x + 3.5, tip + wing));
    return p;
}

QWidget* mono(const std::string& text, bool wrap) {
    auto* edit = new QPlainTextEdit;
    edit->setReadOnly(true);
    edit->setFrameShape(QFrame::NoFrame);
    edit->setFont(monoCallout());
    edit->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit->viewport()->setAutoFillBackground(false);
    edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // The text colour follows the scheme like every label's; the style's own stays dark on a dark pane.
    tint(edit, QPalette::Text, Palette::text);
    edit->setPlainText(q(text));
    ThinScrollBar::apply(edit);
    return edit;
}

// An image scaled into its width, its aspect ratio kept, at most 360 high.
class ImageView : public QWidget {
  public:
    explicit ImageView(QImage image) : image_(std::move(image)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(std::min(360, std::max(1, image_.height())));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fit = image_.size().scaled(size(), Qt::KeepAspectRatio);
        const QSize shown = image_.width() <= width() && image_.height() <= height() ? image_.size() : fit;
        p.drawImage(QRect(QPoint(0, 0), shown), image_);
    }

  private:
    QImage image_;
};

// One line of outside text, cut at the tail to the width it gets; the whole text is its tooltip.
class ElidedLabel : public QLabel {
  public:
    ElidedLabel() {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        refit();
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        refit();
    }

  private:
    void refit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
    QString full_;
};

} // namespace

// A WebSocket connection's messages; row texts are made only for the rows the view asks for. A last row
// counts the messages the flow does not hold, where they would follow. A live connection's later values
// come in as inserted and changed rows, so the view keeps its place, selection and focus.
class FlowSide::MessageList : public QAbstractListModel {
  public:
    MessageList(std::shared_ptr<const Flow> flow, QObject* parent)
        : QAbstractListModel(parent), flow_(std::move(flow)), held_(flow_->messages.size()),
          notKept_(FlowDetailText::messagesNotKept(*flow_)), dropped_(flow_->bodiesDropped), none_(arrow(true).size()) {
        none_.setDevicePixelRatio(arrow(true).devicePixelRatio());
        none_.fill(Qt::transparent);
    }

    // False when the new value is not the old one grown (another flow, or its messages let go): the
    // owner then builds a new list.
    bool follow(std::shared_ptr<const Flow> next) {
        if (next->id != flow_->id || next->messages.size() < held_) return false;
        const auto notKept = FlowDetailText::messagesNotKept(*next);
        const bool dropped = next->bodiesDropped;
        // Held messages only grow at the end: the rows already shown read the same from the new value.
        flow_ = std::move(next);
        if (notKept_ && !notKept) {
            beginRemoveRows({}, int(held_), int(held_));
            notKept_.reset();
            endRemoveRows();
        }
        if (flow_->messages.size() > held_) {
            beginInsertRows({}, int(held_), int(flow_->messages.size()) - 1);
            held_ = flow_->messages.size();
            endInsertRows();
        }
        if (notKept && !notKept_) {
            beginInsertRows({}, int(held_), int(held_));
            notKept_ = notKept;
            endInsertRows();
        } else if (notKept != notKept_) {
            notKept_ = notKept;
            emit dataChanged(index(int(held_)), index(int(held_)));
        }
        if (dropped != dropped_) {
            // Every row's text and height change as the payloads go: the same rows, laid out again.
            dropped_ = dropped;
            emit layoutAboutToBeChanged();
            emit layoutChanged();
        }
        return true;
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(held_) + (notKept_ ? 1 : 0);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        if (std::size_t(index.row()) == held_) {
            if (role == Qt::DisplayRole) return q(*notKept_);
            if (role == Qt::FontRole) return Fonts::callout();
            if (role == Qt::ForegroundRole) return Theme::shared().color(Palette::textSecondary);
            if (role == Qt::DecorationRole) return none_; // level with the messages' texts
            return {};
        }
        const auto& m = flow_->messages[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole) {
            // At most six lines of a long payload; a cut one says so first, where no line limit hides it.
            auto text = q(FlowDetailText::messageText(m));
            // A payload not kept at all is the note alone, one line like its neighbours.
            if (const auto cut = FlowDetailText::messageCut(m))
                text = text.isEmpty() ? q(*cut) : q(*cut) + QLatin1Char('\n') + text;
            auto lines = text.split(QLatin1Char('\n'));
            if (lines.size() > 6) text = lines.mid(0, 6).join(QLatin1Char('\n'));
            return text.left(4000);
        }
        if (role == Qt::DecorationRole) return arrowOf(m.outgoing);
        return {};
    }

  private:
    // The arrows in the colours of the scheme shown now: made again after a switch. A selected row
    // draws its icon's selected form, in the highlight's text colour: the incoming arrow's teal would
    // vanish on the teal highlight.
    const QIcon& arrowOf(bool up) const {
        const auto scheme = Theme::shared().scheme();
        if (scheme != arrowScheme_ || up_.isNull()) {
            for (const bool u : {true, false}) {
                QIcon& icon = u ? up_ : down_;
                icon = QIcon();
                icon.addPixmap(arrow(u), QIcon::Normal);
                icon.addPixmap(arrow(u, true), QIcon::Selected);
            }
            arrowScheme_ = scheme;
        }
        return up ? up_ : down_;
    }

    std::shared_ptr<const Flow> flow_;
    std::size_t held_; // message rows; the not-kept row follows them
    std::optional<std::string> notKept_;
    bool dropped_;
    mutable QIcon up_, down_;
    mutable Scheme arrowScheme_ = Scheme::light;
    QPixmap none_;
};

// The list's view. Following the newest row moves the current row without telling assistive tools
// that the focus moved: a reader would otherwise read out every message as it arrives.
class FlowSide::MessageView : public QListView {
  public:
    void follow(const QModelIndex& newest, bool select) {
        quiet_ = true;
        selectionModel()->setCurrentIndex(newest, select ? QItemSelectionModel::ClearAndSelect
                                                         : QItemSelectionModel::NoUpdate);
        quiet_ = false;
    }

  protected:
    // The list view's own overrides only announce; the item view's do the work.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        if (quiet_)
            QAbstractItemView::currentChanged(current, previous);
        else
            QListView::currentChanged(current, previous);
    }
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override {
        if (quiet_)
            QAbstractItemView::selectionChanged(selected, deselected);
        else
            QListView::selectionChanged(selected, deselected);
    }

  private:
    bool quiet_ = false;
};

QWidget* FlowSide::messageList() {
    const auto notKept = FlowDetailText::messagesNotKept(*flow_);
    if (flow_->messages.empty()) return secondary(notKept ? q(*notKept) : QStringLiteral("No messages yet"));
    auto* list = new MessageView;
    messages_ = new MessageList(flow_, list);
    list->setModel(messages_);
    plainView(list);
    list->setWordWrap(true);
    list->setSpacing(2);
    list->setItemDelegate(new LinesDelegate(6, list));
    copyable(list);
    messageView_ = list;
    return list;
}

// The list takes a grown value in place and follows it as `messagesFollow` says.
bool FlowSide::followMessages() {
    if (!messages_ || !messageView_) return false;
    auto* bar = messageView_->verticalScrollBar();
    const QModelIndex current = messageView_->currentIndex();
    const QRect viewport = messageView_->viewport()->rect();
    const auto follow = messagesFollow(bar->value() >= bar->maximum(),
                                       current.isValid() ? std::optional<int>(current.row()) : std::nullopt,
                                       messages_->rowCount({}) - 1,
                                       current.isValid() && viewport.intersects(messageView_->visualRect(current)));
    const auto* selection = messageView_->selectionModel();
    // A range the reader picked stays as it is; the row End selected goes along.
    const bool selectedAlone = follow.current && selection->isSelected(current) && selection->selectedIndexes().size() == 1;
    if (!messages_->follow(flow_)) return false;
    if (const int last = messages_->rowCount({}) - 1; follow.current && last != messageView_->currentIndex().row())
        messageView_->follow(messages_->index(last), selectedAlone);
    if (follow.scroll) messageView_->scrollToBottom();
    return true;
}

MessagesFollow messagesFollow(bool atEnd, std::optional<int> current, int newest, bool currentInView) {
    if (!atEnd) return {};
    if (!current || !currentInView) return {.scroll = true};
    if (*current == newest) return {.scroll = true, .current = true};
    return {};
}

QImage decodeBodyImage(const Bytes& body) {
    // A small header can claim an enormous picture: the reader refuses to allocate past the limit.
    static constexpr int limitMB = 128;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(limitMB);
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

struct FlowSide::Job {
    std::atomic<bool> cancelled{false};
};

// Lets workers reach the view only while it lives.
struct FlowSide::Link {
    std::mutex lock;
    FlowSide* owner = nullptr;
};

FlowSide::FlowSide(std::shared_ptr<const Flow> flow, FlowDetailSide side, QWidget* parent)
    : QWidget(parent), flow_(std::move(flow)), side_(side),
      part_(side == FlowDetailSide::request ? FlowDetailPart::headers : FlowDetailPart::body),
      link_(std::make_shared<Link>()) {
    link_->owner = this;
    pause_ = new QTimer(this);
    pause_->setSingleShot(true);
    connect(pause_, &QTimer::timeout, this, [this] { run(); });

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(10, 10, 10, 10);
    column_->setSpacing(8);

    toolbar_ = new QHBoxLayout;
    toolbar_->setSpacing(8);
    QFont titleFont = Fonts::caption();
    titleFont.setWeight(QFont::DemiBold);
    title_ = secondary(q(std::string(toRaw(side))), titleFont);
    title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Above the picker, not beside it: half a drawer is too narrow for the title and every part.
    column_->addWidget(title_);

    picker_ = new PillTabs(QStringLiteral("Part"));
    picker_->setCompact(true); // two sides share the drawer's width
    std::vector<PillTabs::Tab> tabs;
    for (auto p : flowDetailParts(side)) {
        const auto name = q(std::string(toRaw(p)));
        tabs.push_back({name, name, std::nullopt, std::nullopt});
    }
    picker_->setTabs(std::move(tabs));
    picker_->setSelection(q(std::string(toRaw(part_))));
    picker_->onSelect = [this](const QString& value) {
        if (auto p = parseRaw<FlowDetailPart>(value.toStdString())) setPart(*p);
    };
    toolbar_->addWidget(picker_);

    toolbar_->addStretch(1);
    column_->addLayout(toolbar_);

    // The notes get a line of their own: beside the picker a side view has no room for a sentence.
    auto* notes = new QHBoxLayout;
    notes->setSpacing(8);
    error_ = new ElidedLabel;
    error_->setFont(Fonts::caption());
    tint(error_, QPalette::WindowText, Palette::error);
    notes->addWidget(error_, 1);
    dropped_ = secondary(QStringLiteral("Bodies dropped to save memory"), Fonts::caption());
    notes->addWidget(dropped_);
    column_->addLayout(notes);

    updateNotes();
    rebuildContent(true);
    restart();
}

FlowSide::~FlowSide() {
    cancel();
    std::lock_guard guard(link_->lock);
    link_->owner = nullptr;
}

void FlowSide::setTitleShown(bool shown) {
    title_->setVisible(shown);
}

void FlowSide::setLead(QWidget* lead) {
    if (lead == lead_) return;
    if (lead_) toolbar_->removeWidget(lead_);
    lead_ = lead;
    if (lead_) toolbar_->insertWidget(0, lead_);
}

int FlowSide::widthWithLead(const QWidget* lead) const {
    const int now = minimumSizeHint().width();
    const int without = lead_ ? now - lead_->sizeHint().width() - toolbar_->spacing() : now;
    return without + lead->sizeHint().width() + toolbar_->spacing();
}

void FlowSide::setFlow(std::shared_ptr<const Flow> flow) {
    flow_ = std::move(flow);
    updateNotes();
    restart();
    rebuildContent();
}

void FlowSide::setPart(FlowDetailPart part) {
    const auto offered = flowDetailParts(side_);
    if (part == part_ || std::find(offered.begin(), offered.end(), part) == offered.end()) return;
    part_ = part;
    picker_->setSelection(q(std::string(toRaw(part))));
    restart();
    rebuildContent();
}

void FlowSide::setTree(bool on) {
    if (on == tree_) return;
    tree_ = on;
    rebuildContent();
}

std::optional<RenderedBody::Key> FlowSide::key() const {
    return RenderedBody::keyFor(*flow_, side_, part_);
}

void FlowSide::updateNotes() {
    const bool showError = side_ == FlowDetailSide::response && flow_->error.has_value();
    static_cast<ElidedLabel*>(error_)->setFullText(showError ? q(*flow_->error) : QString());
    error_->setVisible(showError);
    dropped_->setVisible(flow_->bodiesDropped);
}

void FlowSide::cancel() {
    pause_->stop();
    if (job_) job_->cancelled = true;
    job_.reset();
    ++ticket_;
}

void FlowSide::restart() {
    const auto now = key();
    if (now == running_) return; // the same input: its rendering stands or is on its way
    cancel();
    running_ = now;
    pause_->start(pauseMs);
}

void FlowSide::run() {
    const auto now = key();
    if (!now) {
        rendered_.reset();
        image_.reset();
        ++renderedGeneration_;
        rebuildContent();
        return;
    }
    ++renders_;
    auto job = std::make_shared<Job>();
    job_ = job;
    const auto ticket = ++ticket_;
    const auto flow = flow_;
    const auto side = side_;
    const auto part = part_;
    const auto link = link_;
    const RenderedBody::Key renderKey = *now;
    QThreadPool::globalInstance()->start([job, link, flow, side, part, ticket, renderKey] {
        const RenderedBody::Cancelled cancelled = [job] { return job->cancelled.load(); };
        const auto message = messageOf(*flow, side);
        static const Bytes none;
        const Bytes& body = message.body ? *message.body : none;
        std::optional<RenderedBody> out;
        if (part == FlowDetailPart::raw) {
            out = RenderedBody::raw(renderKey, flow->request, flow->response, cancelled);
        } else {
            const auto type = message.headers ? FlowText::contentType(*message.headers) : std::nullopt;
            out = RenderedBody::body(renderKey, body, type, cancelled);
        }
        std::optional<QImage> image;
        if (out && out->kind == BodyKind::image && part == FlowDetailPart::body && !cancelled())
            image = decodeBodyImage(body);
        std::lock_guard guard(link->lock);
        if (!link->owner || cancelled()) return;
        FlowSide* owner = link->owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, ticket, result = std::move(out), picture = std::move(image)]() mutable {
                owner->finished(ticket, std::move(result), std::move(picture));
            },
            Qt::QueuedConnection);
    });
}

void FlowSide::finished(std::uint64_t ticket, std::optional<RenderedBody> result, std::optional<QImage> picture) {
    if (ticket != ticket_ || !job_ || job_->cancelled) return; // a newer key took over
    job_.reset();
    if (!result) return;
    rendered_ = std::move(result);
    image_ = picture && !picture->isNull() ? std::move(picture) : std::nullopt;
    ++renderedGeneration_;
    rebuildContent();
}

bool FlowSide::settle(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (pause_->isActive() || job_) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    return true;
}

void FlowSide::rebuildContent(bool force) {
    // Redraws of an unchanged side keep the shown widgets, their scroll positions and selections.
    const auto message = messageOf(*flow_, side_);
    const auto now = key();
    const bool current = rendered_ && now && rendered_->key == *now;
    std::size_t stamp = hashFields(part_, tree_, FlowDetailText::waiting(*flow_, side_), flow_->id, message.truncated,
                                   current, renderedGeneration_);
    if (part_ == FlowDetailPart::headers || part_ == FlowDetailPart::cookies)
        hashCombine(stamp, message.headers ? *message.headers : std::vector<ProxyHeader>{});
    if (part_ == FlowDetailPart::query) hashCombine(stamp, flow_->url);
    if (part_ == FlowDetailPart::body && !now) {
        // Messages coming in change a list in place; only the line shown while none is held is built anew.
        hashCombine(stamp, flow_->messages.empty());
        if (flow_->messages.empty()) hashCombine(stamp, flow_->messagesNotKept);
    }
    if (!force && contentStamp_ == stamp && (!messages_ || followMessages())) return;
    contentStamp_ = stamp;
    messages_ = nullptr;
    messageView_ = nullptr;

    if (content_) {
        // Later, not now: the old content may hold the control whose click led here.
        column_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget;
    auto* box = new QVBoxLayout(content_);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(4);
    bool fills = false; // a view that scrolls by itself takes the height
    const auto add = [&](QWidget* w) {
        const bool grows = (w->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag) != 0;
        fills = fills || grows;
        box->addWidget(w, grows ? 1 : 0);
    };

    if (FlowDetailText::waiting(*flow_, side_)) {
        add(secondary(QStringLiteral("Waiting for the response…")));
    } else {
        const std::vector<ProxyHeader> noHeaders;
        const auto& headers = message.headers ? *message.headers : noHeaders;
        switch (part_) {
        case FlowDetailPart::headers: {
            FlowText::Pairs list;
            for (const auto& h : headers) list.emplace_back(h.name, h.value);
            add(pairs(list));
            break;
        }
        case FlowDetailPart::query: add(pairs(FlowText::query(flow_->url))); break;
        case FlowDetailPart::cookies:
            add(pairs(FlowText::cookies(headers, side_ == FlowDetailSide::response)));
            break;
        case FlowDetailPart::body:
            if (flow_->kind == Flow::Kind::websocket && side_ == FlowDetailSide::response) {
                add(messageList());
                break;
            }
            // A body left out (the app fell behind, or memory ran short) says why, not "No body".
            if (const auto gone = FlowDetailText::bodyNotKept(*flow_, side_)) {
                auto* why = secondary(q(*gone));
                why->setWordWrap(true);
                add(why);
                break;
            }
            if (message.truncated) add(secondary(QStringLiteral("Showing the first 10 MB."), Fonts::caption()));
            add(renderedContent());
            break;
        case FlowDetailPart::raw: add(renderedContent()); break;
        }
    }
    if (!fills) box->addStretch(1);
    column_->addWidget(content_, 1);
}

QWidget* FlowSide::renderedContent() {
    const auto now = key();
    if (!rendered_ || !now || rendered_->key != *now) {
        auto* wait = new QWidget;
        auto* row = new QHBoxLayout(wait);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new Spinner(14));
        row->addStretch(1);
        return wait;
    }
    const auto& r = *rendered_;
    const bool wrap = r.key.part == FlowDetailPart::raw || r.kind == BodyKind::text;
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    bool fills = false;
    if (r.note) box->addWidget(secondary(q(*r.note), Fonts::caption()));
    switch (r.kind) {
    case BodyKind::json:
        if (r.tree) {
            auto* toggle = new QCheckBox(QStringLiteral("Tree"));
            toggle->setFont(Fonts::caption());
            toggle->setChecked(tree_);
            // The switch rebuilds this content; let the click finish first.
            connect(toggle, &QCheckBox::toggled, this,
                    [this](bool on) { QTimer::singleShot(0, this, [this, on] { setTree(on); }); });
            box->addWidget(toggle);
        }
        if (r.tree && tree_) {
            auto* view = new QTreeView;
            view->setModel(new JsonTreeModel(std::make_shared<const JSONNode>(*r.tree), view));
            plainView(view);
            view->setHeaderHidden(true);
            view->setUniformRowHeights(true);
            view->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
            view->header()->setStretchLastSection(true);
            copyable(view);
            // The view's own delayed layout does not always come while it sits in a rebuilt column.
            view->doItemsLayout();
            box->addWidget(view, 1);
            fills = true;
        } else {
            box->addWidget(mono(r.text, false), 1);
            fills = true;
        }
        break;
    case BodyKind::image:
        if (image_)
            box->addWidget(new ImageView(*image_));
        else
            box->addWidget(secondary(QStringLiteral("Can't show this image")));
        break;
    case BodyKind::text:
    case BodyKind::binary:
        box->addWidget(mono(r.text, wrap), 1);
        fills = true;
        break;
    case BodyKind::empty: box->addWidget(secondary(QStringLiteral("No body"))); break;
    }
    if (!fills) box->addStretch(1);
    holder->setSizePolicy(QSizePolicy::Preferred, fills ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    return holder;
}

} // namespace sweeply
