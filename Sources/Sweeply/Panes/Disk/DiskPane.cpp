#include "Panes/Disk/DiskPane.hpp"
#include "Kit/Labels.hpp"

#include <QAbstractButton>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <map>

#include "Disk/DiskRules.hpp"
#include "Engine/Engine.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Card.hpp"
#include "Kit/Dialogs.hpp"
#include "Kit/Motion.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Reveal.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Disk/DiskRunViews.hpp"
#include "Panes/PaneContext.hpp"
#include "Shell/Panes.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QLabel* label(const QString& text, const QFont& font, Swatch colour, bool wrap = false) {
    return plainLabel(text, font, colour, wrap);
}

QFont mono() {
    QFont f = Fonts::callout();
    f.setFamilies({QStringLiteral("monospace")});
    f.setStyleHint(QFont::Monospace);
    return f;
}

QFont semibold(QFont f) {
    f.setWeight(QFont::DemiBold);
    return f;
}

const QString diskTabKey = q(tabKey(Pane::disk));
constexpr int gap = 16;

// One line of text cut in the middle when the column is too narrow; the whole text is its tooltip.
class MiddleElided : public QLabel {
  public:
    MiddleElided() {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(60);
    }
    void setFull(const QString& text) {
        full_ = text;
        setToolTip(text);
        setAccessibleName(text);
        elide();
    }
    QString full() const { return full_; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        elide();
    }

  private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width(), 10))); }
    QString full_;
};

// The mini switch of a rule row.
class RuleSwitch : public QAbstractButton {
  public:
    explicit RuleSwitch(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCheckable(true);
        setFixedSize(28, 16);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {28, 16}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& theme = Theme::shared();
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(isChecked() ? Qt::NoPen : QPen(theme.color(Palette::controlLine), 1));
        p.setBrush(isChecked() ? theme.color(Palette::switchTint) : theme.color(Palette::track));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const double d = r.height() - 4;
        const double x = isChecked() ? r.right() - 2 - d : r.left() + 2;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(Qt::white));
        p.drawEllipse(QRectF(x, r.top() + 2, d, d));
    }
};

// The card of either tab, whose rows run edge to edge so the moving band reaches the card's sides.
Card* listCard() {
    auto* c = new Card;
    c->content()->setContentsMargins(0, Card::padding, 0, Card::padding / 2);
    c->content()->setSpacing(0);
    return c;
}

QWidget* padded(QWidget* w, int bottom = 0) {
    auto* holder = new QWidget;
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(gap, 0, gap, bottom);
    l->addWidget(w);
    return holder;
}

QHBoxLayout* rowLayout(QWidget* row) {
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(gap, 6, gap, 6);
    l->setSpacing(gap);
    return l;
}

// The top of a tab's card: the pick header, or the strip while a cleanup runs.
class TopSlot : public QWidget {
  public:
    TopSlot(DiskView& view, std::function<void()> allShown, std::function<void()> planned)
        : view_(view), layout_(new QVBoxLayout(this)) {
        layout_->setContentsMargins(gap, 0, gap, 0);
        header_ = new PickHeader(std::move(allShown), std::move(planned), this);
        layout_->addWidget(header_);
    }
    PickHeader* header() const { return header_; }
    DiskRunStrip* strip() const { return strip_; }
    void setRun(const std::optional<DiskRun>& run) {
        if (run && !strip_) {
            strip_ = new DiskRunStrip(view_.engine().shared_from_this(), view_.toaster(), this);
            layout_->addWidget(strip_);
        } else if (!run && strip_) {
            delete strip_;
            strip_ = nullptr;
        }
        if (strip_) strip_->setRun(*run);
    }

  private:
    DiskView& view_;
    QVBoxLayout* layout_;
    PickHeader* header_;
    DiskRunStrip* strip_ = nullptr;
};

} // namespace

namespace disk {

// A row with its divider under it.
class ListRow : public DiskRow {
  public:
    using DiskRow::DiskRow;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, height() - 1, width(), 1), Theme::shared().color(Palette::rowLine));
    }
};

class UsageBar : public QWidget {
  public:
    UsageBar() {
        setFixedHeight(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(const DiskModel::Usage& u) {
        usage_ = u;
        setAccessibleName(q(DiskModel::barLabel(u)));
        update();
    }
    DiskModel::BarWidths widths() const { return DiskModel::barWidths(usage_, width()); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& theme = Theme::shared();
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 4, 4);
        p.setClipPath(clip);
        p.fillRect(rect(), theme.color(Palette::track));
        const auto w = widths();
        p.fillRect(QRectF(0, 0, w.used, height()), theme.color(Palette::iconSecondary));
        p.fillRect(QRectF(w.used, 0, w.cleanable, height()), theme.color(Palette::amber));
    }

  private:
    DiskModel::Usage usage_;
};

class Swatches : public QWidget {
  public:
    explicit Swatches(Swatch colour) : colour_(colour) { setFixedSize(10, 10); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::shared().color(colour_));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
    }

  private:
    Swatch colour_;
};

class UsageBlock : public QWidget {
  public:
    UsageBlock() : bar_(new UsageBar), legend_(new QHBoxLayout) {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        col->addWidget(bar_);
        legend_->setSpacing(20);
        legend_->setContentsMargins(0, 0, 0, 0);
        col->addLayout(legend_);
    }
    void set(const DiskModel::Usage& u) {
        bar_->set(u);
        const auto entries = DiskModel::legend(u);
        if (entries == shown_) return;
        shown_ = entries;
        while (auto* item = legend_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& e : entries) {
            auto* sw = new QWidget;
            auto* l = new QHBoxLayout(sw);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(6);
            l->addWidget(new Swatches(e.colour), 0, Qt::AlignVCenter);
            l->addWidget(label(q(e.text), Fonts::callout(), Palette::text), 0, Qt::AlignVCenter);
            legend_->addWidget(sw);
        }
        legend_->addStretch(1);
    }
    UsageBar* bar() const { return bar_; }
    QStringList legendTexts() const {
        QStringList out;
        for (const auto& e : shown_) out << q(e.text);
        return out;
    }

  private:
    UsageBar* bar_;
    QHBoxLayout* legend_;
    std::vector<DiskModel::LegendEntry> shown_;
};

// One rule of the rules tab.
class RuleRow : public ListRow {
  public:
    RuleRow(DiskView& view, DiskRule rule, const std::vector<DiskRule>& order) : rule_(rule) {
        setObjectName(q(toRaw(rule)));
        auto* row = rowLayout(this);
        const QString title = q(sweeply::title(rule));
        pick_ = new PickBox(title, false, [&view, rule, &order](bool on, bool shift) {
            view.rulePicks().toggle(rule, on, shift, order);
            view.scheduleRefresh();
        });
        pick_->setObjectName(QStringLiteral("pick"));
        row->addWidget(pick_, 0, Qt::AlignVCenter);

        auto* switchBox = new QWidget;
        switchBox->setFixedWidth(40);
        auto* sl = new QHBoxLayout(switchBox);
        sl->setContentsMargins(0, 0, 0, 0);
        switch_ = new RuleSwitch;
        switch_->setObjectName(QStringLiteral("switch"));
        switch_->setAccessibleName(QStringLiteral("Clean ") + title);
        switch_->setToolTip(QStringLiteral("Clean ") + title + QStringLiteral(" on schedule"));
        connect(switch_, &QAbstractButton::clicked, this, [&view, rule](bool on) { view.setRule(rule, on); });
        sl->addWidget(switch_, 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(switchBox, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // Titles and details wrap rather than widen the table past a narrow pane.
        texts->addWidget(label(title, semibold(Fonts::body()), Palette::text, true));
        detail_ = label({}, Fonts::caption(), Palette::textSecondary, true);
        texts->addWidget(detail_);
        row->addLayout(texts, 1);

        size_ = label({}, mono(), Palette::text);
        size_->setObjectName(QStringLiteral("size"));
        size_->setFixedWidth(90);
        size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(size_, 0, Qt::AlignVCenter);

        schedule_ = new QWidget;
        schedule_->setFixedWidth(90 + gap + 110);
        auto* sched = new QHBoxLayout(schedule_);
        sched->setContentsMargins(0, 0, 0, 0);
        sched->setSpacing(gap);
        next_ = label({}, mono(), Palette::text);
        next_->setObjectName(QStringLiteral("next"));
        next_->setFixedWidth(90);
        last_ = label({}, Fonts::callout(), Palette::text);
        last_->setObjectName(QStringLiteral("last"));
        last_->setFixedWidth(110);
        sched->addWidget(next_);
        sched->addWidget(last_);
        row->addWidget(schedule_, 0, Qt::AlignVCenter);

        status_ = new DiskRunStatus;
        status_->setObjectName(QStringLiteral("status"));
        status_->setFixedWidth(90 + gap + 110);
        status_->hide();
        row->addWidget(status_, 0, Qt::AlignVCenter);
    }

    struct State {
        bool picked = false;
        bool off = false;
        const DiskRuleScan* scan = nullptr;
        DiskModel::RuleFolders folders;
        std::string next, nextHelp, last;
        std::optional<DiskRun> run;
    };
    void set(const State& s) {
        pick_->setChecked(s.picked);
        pick_->setEnabled(!s.run);
        switch_->setChecked(!s.off);
        detail_->setText(q(DiskModel::ruleDetail(rule_, s.scan, s.folders)));
        size_->setText(q(DiskModel::sizeNow(s.scan)));
        next_->setText(q(s.next));
        next_->setToolTip(q(s.nextHelp));
        last_->setText(q(s.last));
        std::optional<DiskRun::Status> status;
        if (s.run) status = s.run->status(std::string(toRaw(rule_)));
        schedule_->setVisible(!(s.run && status));
        status_->setVisible(s.run && status);
        if (s.run && status) status_->setCell(DiskModel::statusCell(*status, *s.run));
        setFaded(s.off);
        setEffects(s.run && DiskModel::sweeps(status, *s.run), DiskModel::outside(status, s.run));
    }

  private:
    DiskRule rule_;
    PickBox* pick_;
    RuleSwitch* switch_;
    QLabel* detail_;
    QLabel* size_;
    QWidget* schedule_;
    QLabel* next_;
    QLabel* last_;
    DiskRunStatus* status_;
};

const std::vector<DiskRule> allRules = [] {
    std::vector<DiskRule> out;
    for (const auto& [rule, raw] : EnumNames<DiskRule>::values)
        if (available(rule)) out.push_back(rule);
    return out;
}();

class RulesTab : public QWidget {
  public:
    explicit RulesTab(DiskView& view) : view_(view) {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        col->addWidget(label(QStringLiteral("Deleted silently on schedule. Old Downloads go to the Trash first, so "
                                            "you get 30 days to pull something back."),
                             Fonts::body(), Palette::textSecondary, true));
        auto* c = listCard();
        top_ = new TopSlot(
            view, [this] { view_.rulePicks().clickAllShown(allRules); view_.scheduleRefresh(); },
            [this] {
                std::vector<DiskRule> planned;
                for (const auto& [rule, action] : DiskModel::plannedRules(view_.engine().plan(), view_.engine().skipped()))
                    planned.push_back(rule);
                view_.rulePicks().selectPlanned(planned);
                view_.scheduleRefresh();
            });
        c->content()->addWidget(top_);
        c->content()->addWidget(padded(new TableHeader(gap, {{{}, 18},
                                                              {QStringLiteral("ON"), 40},
                                                              {QStringLiteral("RULE"), std::nullopt},
                                                              {QStringLiteral("SIZE NOW"), 90, Qt::AlignRight | Qt::AlignVCenter},
                                                              {QStringLiteral("NEXT"), 90},
                                                              {QStringLiteral("LAST CLEANED"), 110}}),
                                       4));
        for (auto rule : allRules) {
            auto* row = new RuleRow(view, rule, allRules);
            rows_[rule] = row;
            c->content()->addWidget(row);
        }
        col->addWidget(c);
        col->addStretch(1);
    }

    void refresh(const DiskModel::Inputs& in) {
        auto& e = view_.engine();
        const auto planned = DiskModel::plannedRules(in.plan, in.skipped);
        top_->header()->setState(allRules.size(), true, view_.rulePicks().allShown(allRules), planned.size());
        top_->header()->setVisible(!e.diskRun());
        top_->setRun(e.diskRun());
        const DiskModel::NextState next{.paused = in.nextRunPaused, .weeklyDue = e.weeklyDue(), .cancelled = in.nextRunCancelled};
        const auto time = shortTime(e.nextRunAt());
        // The weekly run's 03:00 in the same clock as the next run's time.
        const auto threeAM = QDateTime(QDate::currentDate(), QTime(3, 0)).toMSecsSinceEpoch();
        const auto weeklyTime = shortTime(Date(std::chrono::milliseconds(threeAM)));
        const auto now = currentDate();
        const auto folders = DiskModel::ruleFolders(
            in.scan && !in.scan->home.empty() ? in.scan->home : QDir::homePath().toStdString());
        for (auto rule : allRules) {
            RuleRow::State s;
            s.folders = folders;
            s.picked = view_.rulePicks().contains(rule);
            s.off = DiskModel::isOff(rule, in.diskOff);
            if (in.scan)
                if (auto it = in.scan->rules.find(rule); it != in.scan->rules.end()) s.scan = &it->second;
            s.next = DiskModel::nextText(rule, next, time, weeklyTime);
            s.nextHelp = DiskModel::nextHelp(rule, weeklyTime);
            const auto& cleaned = e.memory().cleaned;
            const auto it = cleaned.find(std::string(toRaw(rule)));
            s.last = DiskModel::lastCleaned(it == cleaned.end() ? std::nullopt : std::optional<Date>(it->second), now);
            s.run = e.diskRun();
            rows_[rule]->set(s);
        }
    }
    DiskRunStrip* strip() const { return top_->strip(); }
    QWidget* row(DiskRule r) const {
        const auto it = rows_.find(r);
        return it == rows_.end() ? nullptr : it->second;
    }

  private:
    DiskView& view_;
    TopSlot* top_;
    std::map<DiskRule, RuleRow*> rows_;
};

// One large or stale file.
class FileRow : public ListRow {
  public:
    FileRow(DiskView& view, const Suggestion& s, const std::vector<std::string>& order) : path_(s.path) {
        setObjectName(q(s.path));
        auto* row = rowLayout(this);
        pick_ = new PickBox(q(s.path), false, [&view, path = s.path, &order](bool on, bool shift) {
            view.filePicks().toggle(path, on, shift, order);
            view.scheduleRefresh();
        });
        pick_->setObjectName(QStringLiteral("pick"));
        row->addWidget(pick_, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        shown_ = new MiddleElided;
        shown_->setFont(Fonts::body());
        tint(shown_, QPalette::WindowText, Palette::text);
        texts->addWidget(shown_);
        reason_ = label({}, Fonts::caption(), Palette::textSecondary);
        reason_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(reason_);
        row->addLayout(texts, 1);

        size_ = label({}, mono(), Palette::text);
        size_->setFixedWidth(90);
        size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(size_, 0, Qt::AlignVCenter);

        trailing_ = new QWidget;
        trailing_->setFixedWidth(150 + gap + 100);
        auto* t = new QHBoxLayout(trailing_);
        t->setContentsMargins(0, 0, 0, 0);
        t->setSpacing(gap);
        opened_ = label({}, Fonts::callout(), Palette::text);
        opened_->setObjectName(QStringLiteral("opened"));
        opened_->setFixedWidth(150);
        t->addWidget(opened_);
        auto* reveal = new QPushButton(QStringLiteral("Show in folder"));
        reveal->setObjectName(QStringLiteral("reveal"));
        makeLink(reveal);
        reveal->setFont(Fonts::callout());
        reveal->setFixedWidth(100);
        const auto name = QDir(q(s.path)).dirName();
        reveal->setAccessibleName(QStringLiteral("Show ") + name + QStringLiteral(" in its folder"));
        connect(reveal, &QPushButton::clicked, this, [path = s.path] { Reveal::show(path); });
        t->addWidget(reveal, 0, Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(trailing_, 0, Qt::AlignVCenter);

        status_ = new DiskRunStatus;
        status_->setObjectName(QStringLiteral("status"));
        status_->setFixedWidth(150 + gap + 100);
        status_->hide();
        row->addWidget(status_, 0, Qt::AlignVCenter);
    }

    void set(const Suggestion& s, const std::string& home, bool picked, const std::optional<DiskRun>& run, Date now) {
        pick_->setChecked(picked);
        pick_->setEnabled(!run);
        shown_->setFull(q(DiskModel::shownPath(s.path, home)));
        reason_->setText(q(DiskModel::reason(s.bytes)));
        size_->setText(q(DiskModel::bytes(s.bytes)));
        opened_->setText(q(DiskModel::lastOpened(s.lastUsed, now)));
        std::optional<DiskRun::Status> status;
        if (run) status = run->status(s.path);
        trailing_->setVisible(!(run && status));
        status_->setVisible(run && status);
        if (run && status) status_->setCell(DiskModel::statusCell(*status, *run));
        setEffects(run && DiskModel::sweeps(status, *run), DiskModel::outside(status, run));
    }

  private:
    std::string path_;
    PickBox* pick_;
    MiddleElided* shown_;
    QLabel* reason_;
    QLabel* size_;
    QWidget* trailing_;
    QLabel* opened_;
    DiskRunStatus* status_;
};

class FilesTab : public QWidget {
  public:
    explicit FilesTab(DiskView& view) : view_(view) {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        col->addWidget(label(QStringLiteral("Sweeply never deletes these. Tick the ones you want gone and they move "
                                            "to the Trash."),
                             Fonts::body(), Palette::textSecondary, true));
        empty_ = label({}, Fonts::body(), Palette::textSecondary, true);
        col->addWidget(empty_);
        card_ = listCard();
        top_ = new TopSlot(
            view, [this] { view_.filePicks().clickAllShown(order_); view_.scheduleRefresh(); }, [] {});
        card_->content()->addWidget(top_);
        card_->content()->addWidget(padded(new TableHeader(gap, {{{}, 18},
                                                                  {QStringLiteral("FILE"), std::nullopt},
                                                                  {QStringLiteral("SIZE"), 90, Qt::AlignRight | Qt::AlignVCenter},
                                                                  {QStringLiteral("LAST OPENED"), 150},
                                                                  {{}, 100}}),
                                           4));
        rowsBox_ = new QVBoxLayout;
        rowsBox_->setSpacing(0);
        card_->content()->addLayout(rowsBox_);
        col->addWidget(card_);
        col->addStretch(1);
    }

    void refresh(const DiskModel::Inputs& in) {
        auto& e = view_.engine();
        static const std::vector<Suggestion> none;
        const auto& list = in.scan ? in.scan->suggestions : none;
        if (list.empty()) {
            empty_->setText(in.scan ? QStringLiteral("Nothing over 1 GB, and nothing over 500 MB unused for 180 days.")
                                    : QStringLiteral("Waiting for the first scan."));
        }
        empty_->setVisible(list.empty());
        card_->setVisible(!list.empty());

        std::vector<std::string> paths;
        for (const auto& s : list) paths.push_back(s.path);
        const bool changed = paths != order_;
        order_ = paths;
        const std::string home =
            in.scan && !in.scan->home.empty() ? in.scan->home : QDir::homePath().toStdString();
        const auto now = currentDate();
        const auto& run = e.diskRun();

        if (changed) {
            for (auto it = rows_.begin(); it != rows_.end();) {
                if (std::find(paths.begin(), paths.end(), it->first) == paths.end()) {
                    auto* gone = it->second;
                    rowsBox_->removeWidget(gone);
                    if (isVisible())
                        Motion::rowOut(gone, [gone] { gone->deleteLater(); });
                    else
                        gone->deleteLater();
                    it = rows_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        std::vector<FileRow*> added;
        int index = 0;
        for (const auto& s : list) {
            auto& row = rows_[s.path];
            if (!row) {
                row = new FileRow(view_, s, order_);
                added.push_back(row);
            }
            if (changed) {
                rowsBox_->removeWidget(row);
                rowsBox_->insertWidget(index, row);
            }
            row->set(s, home, view_.filePicks().contains(s.path), run, now);
            ++index;
        }
        if (isVisible())
            for (auto* row : added) Motion::rowIn(row);

        top_->header()->setState(order_.size(), true, view_.filePicks().allShown(order_), 0);
        top_->header()->setVisible(!run && !order_.empty());
        top_->setRun(run);
    }
    DiskRunStrip* strip() const { return top_->strip(); }
    QWidget* row(const std::string& path) const {
        const auto it = rows_.find(path);
        return it == rows_.end() ? nullptr : it->second;
    }

  private:
    DiskView& view_;
    QLabel* empty_;
    Card* card_;
    TopSlot* top_;
    QVBoxLayout* rowsBox_;
    std::vector<std::string> order_;
    std::map<std::string, FileRow*> rows_;
};

} // namespace disk

DiskView::DiskView(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster, std::function<void()> scanDisk,
                   QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), toaster_(std::move(toaster)), scanDisk_(std::move(scanDisk)),
      tab_(storedDiskTab(QSettings().value(diskTabKey).toString().toStdString())) {
    auto* header = new QWidget;
    auto* hl = new QVBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(20);
    hl->addWidget(label(QStringLiteral("Disk"), Fonts::pageTitle(), Palette::text));
    auto* figures = new QWidget;
    auto* fl = new QVBoxLayout(figures);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(10);
    summary_ = label({}, Fonts::body(), Palette::textSecondary, true);
    fl->addWidget(summary_);
    usage_ = new disk::UsageBlock;
    fl->addWidget(usage_);
    hl->addWidget(figures);
    measuring_ = label(QString::fromUtf8(DiskModel::measuringNote), Fonts::body(), Palette::textSecondary, true);
    hl->addWidget(measuring_);
    tabs_ = new PillTabs(QStringLiteral("Show"));
    hl->addWidget(tabs_, 0, Qt::AlignLeft);
    tabs_->onSelect = [this](const QString& value) {
        if (auto t = parseRaw<DiskTab>(value.toStdString())) setTab(*t);
    };

    page_ = new PaneLayout(header, [this] { return makeContent(); }, QVariant(q(toRaw(tab_))), true);
    bar_ = new BulkBar;
    bar_->hide();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(page_, 1);
    col->addWidget(bar_, 0, Qt::AlignHCenter);
    col->addSpacing(0);

    for (const char* field : {"snapshot", "diskScan", "config", "plan", "skipped", "diskRun", "memory", "schedule",
                              "nextRunAt", "running"})
        tokens_.push_back(engine_->observers().observe(field, [guard = QPointer<DiskView>(this)] {
            if (guard) guard->scheduleRefresh();
        }));
    refresh();
}

DiskView::~DiskView() {
    for (auto t : tokens_) engine_->observers().remove(t);
}

QWidget* DiskView::makeContent() {
    if (tab_ == DiskTab::rules) {
        auto* t = new disk::RulesTab(*this);
        rules_ = t;
        files_ = nullptr;
        return t;
    }
    auto* t = new disk::FilesTab(*this);
    files_ = t;
    rules_ = nullptr;
    return t;
}

void DiskView::scheduleRefresh() { later_.schedule(); }

void DiskView::setTab(DiskTab t) {
    if (t == tab_) return;
    tab_ = t;
    QSettings().setValue(diskTabKey, q(toRaw(t)));
    filePicks_.picked.clear();
    rulePicks_.picked.clear();
    page_->setResetKey(QVariant(q(toRaw(t))));
    refresh();
}

void DiskView::refresh() {
    later_.cancel();
    const auto in = DiskModel::inputs(*engine_);
    const auto h = DiskModel::header(in);
    // Summary and bar share one place in the header, which goes with them.
    summary_->parentWidget()->setVisible(h.summary.has_value());
    summary_->setVisible(h.summary.has_value());
    if (h.summary) summary_->setText(q(*h.summary));
    usage_->setVisible(h.usage.has_value());
    if (h.usage) usage_->set(*h.usage);
    measuring_->setVisible(h.measuring);
    tabs_->setTabs({{q(toRaw(DiskTab::rules)), q(toRaw(DiskTab::rules)),
                     h.rulesCount ? std::optional(q(*h.rulesCount)) : std::nullopt, std::nullopt},
                    {q(toRaw(DiskTab::files)), q(toRaw(DiskTab::files)),
                     h.filesCount ? std::optional(q(*h.filesCount)) : std::nullopt, std::nullopt}});
    tabs_->setSelection(q(toRaw(tab_)));

    // Picks of files no longer listed go.
    std::vector<std::string> paths;
    if (in.scan)
        for (const auto& s : in.scan->suggestions) paths.push_back(s.path);
    if (paths != listedPaths_) {
        listedPaths_ = paths;
        std::erase_if(filePicks_.picked, [&](const std::string& p) {
            return std::find(paths.begin(), paths.end(), p) == paths.end();
        });
    }

    // Sizes and cleanups work from a recent scan: an old one is measured again, and a clean that waited
    // for the new scan goes ahead once it is in.
    const auto now = currentDate();
    if (pendingClean_ && in.scan && in.scan->at >= pendingClean_->asked) {
        const auto rules = std::move(pendingClean_->rules);
        pendingClean_.reset();
        QTimer::singleShot(0, this, [self = QPointer<DiskView>(this), rules] {
            if (self) self->clean(rules);
        });
    } else if (scanDisk_ && in.scan && DiskModel::scanStale(in.scan, now) && rescanFor_ != in.scan->at) {
        rescanFor_ = in.scan->at;
        scanDisk_();
    }

    if (rules_) rules_->refresh(in);
    if (files_) files_->refresh(in);
    const auto state = bulkState(in);
    bar_->setVisible(state.has_value());
    if (state) bar_->setState(*state);
}

std::optional<BulkBarState> DiskView::bulkState(const DiskModel::Inputs& in) {
    // The bar's buttons are rebuilt on each redraw, so they only ever ask for work on the next turn.
    const QPointer<DiskView> self(this);
    const auto later = [self](std::function<void(DiskView&)> f) {
        return [self, f = std::move(f)] {
            QTimer::singleShot(0, self, [self, f] {
                if (self) f(*self);
            });
        };
    };
    if (tab_ == DiskTab::rules) {
        DiskModel::RulesBarHooks hooks{
            .confirmClean = later([](DiskView& v) { v.confirmClean(); }),
            .turn = [later](bool on) { later([on](DiskView& v) { v.turnRules(on); })(); },
            .skip = [later](const std::vector<Action>& skips) { later([skips](DiskView& v) { v.skipRules(skips); })(); },
            .clear = later([](DiskView& v) {
                v.rulePicks_.picked.clear();
                v.refresh();
            }),
        };
        return DiskModel::rulesBar(rulePicks_.picked, in.diskOff, DiskModel::plannedRules(in.plan, in.skipped),
                                   engine_->running(), hooks);
    }
    static const std::vector<Suggestion> none;
    const auto chosen = DiskModel::chosen(in.scan ? in.scan->suggestions : none, filePicks_.picked);
    DiskModel::FilesBarHooks hooks{
        .confirmTrash = later([](DiskView& v) { v.confirmTrash(); }),
        .ignore = [later](const std::vector<Suggestion>& c) { later([c](DiskView& v) { v.ignore(c); })(); },
        .clear = later([](DiskView& v) {
            v.filePicks_.picked.clear();
            v.refresh();
        }),
    };
    return DiskModel::filesBar(chosen, engine_->running(), hooks);
}

void DiskView::confirm(const QString& title, const QString& message, const QString& button,
                       std::function<void()> yes) {
    if (confirmation_) confirmation_->close();
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setTextFormat(Qt::PlainText);
    auto* ok = box->addButton(button, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    showWholeTitle(*box);
    connect(box, &QMessageBox::buttonClicked, this, [ok, yes = std::move(yes)](QAbstractButton* b) {
        if (b == ok) yes();
    });
    confirmation_ = box;
    box->open();
}

void DiskView::confirmClean() {
    // Judged by the scan the cleanup will act on: the last session's, shown until this one measures, is not.
    const auto* scan = DiskModel::inputs(*engine_).planScan;
    if (DiskModel::nothingToClean(rulePicks_.picked, scan, currentDate())) {
        toaster_->setCurrent(Toast::make(DiskModel::nothingToCleanText, false));
        return;
    }
    const auto question = DiskModel::cleanConfirmation(rulePicks_.picked, scan, currentDate());
    confirm(q(question.title), q(question.message),
            QStringLiteral("Clean"), [self = QPointer<DiskView>(this)] {
                if (self) self->cleanNow();
            });
}

void DiskView::confirmTrash() {
    const auto in = DiskModel::inputs(*engine_);
    static const std::vector<Suggestion> none;
    const auto n = DiskModel::chosen(in.scan ? in.scan->suggestions : none, filePicks_.picked).size();
    confirm(q(DiskModel::trashTitle(std::int64_t(n))), q(DiskModel::trashMessage(std::int64_t(n))),
            QStringLiteral("Move to Trash"), [self = QPointer<DiskView>(this)] {
                if (!self) return;
                const auto now = DiskModel::inputs(*self->engine_);
                self->moveToTrash(DiskModel::chosen(now.scan ? now.scan->suggestions : none, self->filePicks_.picked));
            });
}

void DiskView::cleanNow() {
    std::vector<DiskRule> rules;
    for (auto rule : disk::allRules)
        if (rulePicks_.contains(rule)) rules.push_back(rule);
    const auto in = DiskModel::inputs(*engine_);
    if (scanDisk_ && DiskModel::scanStale(in.planScan, currentDate()) && !engine_->running()) {
        // The picks stay until the cleanup starts; the new scan's arrival starts it.
        pendingClean_ = PendingClean{rules, currentDate()};
        if (in.scan) rescanFor_ = in.scan->at;
        toaster_->setCurrent(Toast::make(DiskModel::measuringFirst, false, true));
        scanDisk_();
        return;
    }
    clean(rules);
}

void DiskView::clean(const std::vector<DiskRule>& rules) {
    std::vector<Pick> picks;
    for (auto rule : rules) picks.push_back(Pick::diskRule(rule));
    const ActNowTexts texts{.doing = std::nullopt,
                            .verb = "Cleaned",
                            .noun = "rule",
                            .nouns = std::nullopt,
                            .tabs = false,
                            .name = [](const Pick& p) {
                                if (const auto* d = std::get_if<Pick::Disk>(&p.value)) return std::string(title(d->rule));
                                return std::string("a rule");
                            }};
    if (actNow(*engine_, picks, texts, toaster_)) rulePicks_.picked.clear();
    scheduleRefresh();
}

void DiskView::moveToTrash(const std::vector<Suggestion>& chosen) {
    std::set<std::string> paths;
    for (const auto& s : chosen) paths.insert(s.path);
    const auto noun = plural(std::int64_t(chosen.size()), "file");
    std::weak_ptr<Toaster> toaster = toaster_;
    const bool started = engine_->trashFiles(paths, [toaster, noun](const std::vector<ActionResult>& results) {
        if (auto t = toaster.lock()) t->setCurrent(DiskModel::moved(results, noun));
    });
    if (started) {
        for (const auto& p : paths) filePicks_.picked.erase(p);
    } else if (engine_->diskRun() && engine_->diskRun()->paused) {
        toaster_->setCurrent(Toast::paused());
    } else {
        toaster_->setCurrent(Toast::make(DiskModel::trashRefused, true));
    }
    scheduleRefresh();
}

void DiskView::ignore(const std::vector<Suggestion>& chosen) {
    std::set<std::string> paths;
    for (const auto& s : chosen) paths.insert(s.path);
    const bool saved = engine_->ignoreFiles(paths);
    toaster_->setCurrent(DiskModel::lasting("Ignoring " + plural(std::int64_t(chosen.size()), "file"), " from now on", saved));
    for (const auto& p : paths) filePicks_.picked.erase(p);
    scheduleRefresh();
}

void DiskView::turnRules(bool on) {
    const std::set<DiskRule> rules(rulePicks_.picked.begin(), rulePicks_.picked.end());
    const bool saved = engine_->setDiskRules(rules, on);
    toaster_->setCurrent(
        DiskModel::lasting(std::string(on ? "Turned on " : "Turned off ") + plural(std::int64_t(rules.size()), "rule"), "", saved));
    rulePicks_.picked.clear();
    scheduleRefresh();
}

void DiskView::skipRules(const std::vector<Action>& skips) {
    for (const auto& a : skips) engine_->skip(a);
    toaster_->setCurrent(Toast::make("Skipping " + std::to_string(skips.size()) + " at the next run", false));
    rulePicks_.picked.clear();
    scheduleRefresh();
}

void DiskView::setRule(DiskRule rule, bool on) {
    auto c = engine_->config();
    const auto raw = std::string(toRaw(rule));
    std::erase(c.diskOff, raw);
    if (!on) c.diskOff.push_back(raw);
    engine_->update(std::move(c));
    scheduleRefresh();
}

QWidget* DiskView::usage() const { return usage_; }
QMessageBox* DiskView::confirmation() const { return confirmation_; }

DiskRunStrip* DiskView::strip() const {
    if (rules_) return rules_->strip();
    if (files_) return files_->strip();
    return nullptr;
}

QWidget* DiskView::ruleRow(DiskRule r) const { return rules_ ? rules_->row(r) : nullptr; }
QWidget* DiskView::fileRow(const std::string& path) const { return files_ ? files_->row(path) : nullptr; }

QWidget* makeDiskPane(const PaneContext& ctx) { return new DiskView(ctx.engine, ctx.toaster, ctx.scanDisk); }

} // namespace sweeply
