// The interface kit's layout controls with fixture data.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include "Kit/ItemKind.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PickerSheet.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

QLabel* text(const QString& t, QFont f, QWidget* parent = nullptr) {
    auto* l = new QLabel(t, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(f);
    return l;
}

// A line of text with the search highlight, drawn the way list rows draw theirs.
class HighlightedLine : public QWidget {
  public:
    HighlightedLine(QString text, QString query) : text_(std::move(text)), query_(std::move(query)) {
        setMinimumHeight(22);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QTextLayout layout(text_, font());
        layout.setFormats(SearchField::highlighted(text_, query_));
        layout.beginLayout();
        auto line = layout.createLine();
        line.setLineWidth(width());
        layout.endLayout();
        p.setPen(Theme::shared().color(Palette::text));
        layout.draw(&p, QPointF(0, (height() - line.height()) / 2));
    }

  private:
    QString text_, query_;
};

QWidget* rows(int n) {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(new TableHeader(12, {{"NAME"}, {"SIZE", 80, Qt::AlignTrailing | Qt::AlignVCenter}}));
    for (int i = 0; i < n; ++i) {
        auto* row = new QWidget(body);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(new ProgramIcon({.kind = allItemKinds[std::size_t(i) % allItemKinds.size()], .size = 28}, row));
        h->addWidget(text(QStringLiteral("Row %1 of the body").arg(i + 1), Fonts::body(), row), 1);
        h->addWidget(text(QStringLiteral("%1 MB").arg((i + 1) * 37), Fonts::count(), row));
        v->addWidget(row);
    }
    return body;
}

QWidget* paneLayout(bool scrolled) {
    auto* header = new QWidget;
    auto* hv = new QVBoxLayout(header);
    hv->setContentsMargins(0, 0, 0, 0);
    hv->setSpacing(12);
    hv->addWidget(text("Disk", Fonts::pageTitle()));
    auto* tabs = new PillTabs("Disk view");
    tabs->setTabs({{"rules", "Rules", "10"}, {"files", "Large files"}});
    tabs->setSelection("rules");
    hv->addWidget(tabs);
    auto* pane = new PaneLayout(header, [] { return rows(30); }, QString("rules"), true);
    pane->resize(1400, 640);
    if (scrolled) {
        pane->setAttribute(Qt::WA_DontShowOnScreen);
        pane->show();
        pane->scrollArea()->verticalScrollBar()->setValue(120);
    }
    return pane;
}

QWidget* pillTabs() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(14);
    auto* a = new PillTabs("Processes filter");
    a->setTabs({{"planned", "Planned", "3"}, {"terminal", "On a terminal", "12"}, {"listening", "Listening"},
                {"background", "No terminal"}, {"all", "All", "214"}});
    a->setSelection("terminal");
    v->addWidget(a);
    auto* b = new PillTabs("Nothing selected");
    b->setTabs({{"one", "One"}, {"two", "Two"}});
    b->setSelection("none");
    v->addWidget(b);
    auto* c = new PillTabs("Empty");
    v->addWidget(c);
    return w;
}

QWidget* tableAndSearch() {
    auto* w = new QWidget;
    w->setFixedWidth(560);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(14);
    v->addWidget(new SearchField("Filter tabs"));
    auto* filled = new SearchField("Filter tabs");
    filled->setText(QString::fromUtf8("caf\u00e9"));
    v->addWidget(filled);
    v->addWidget(new TableHeader(12, {{"TITLE"},
                                      {"", 28},
                                      {"SITE", 140},
                                      {"IDLE", 60, Qt::AlignTrailing | Qt::AlignVCenter}}));
    v->addWidget(new HighlightedLine(QString::fromUtf8("Caf\u00e9 menu \u2014 cafe\u0301 opening hours, CAF\u00c9 \U0001F600"),
                                     QString::fromUtf8("caf\u00e9")));
    v->addWidget(new HighlightedLine("Firefox and fireflies", "FIR"));
    return w;
}

QWidget* icons() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(10);
    auto* grid = new QHBoxLayout;
    grid->setSpacing(10);
    for (auto k : allItemKinds) grid->addWidget(new ProgramIcon({.kind = k, .size = 28}));
    v->addLayout(grid);
    auto* second = new QHBoxLayout;
    second->setSpacing(14);
    second->addWidget(new ProgramIcon({.kind = ItemKind::tab, .size = 20, .symbol = std::string("globe")}));
    second->addWidget(new ProgramIcon({.kind = ItemKind::window, .size = 40}));
    // Programs with a desktop entry where this machine has one (else their tiles).
    for (const char* program : {"/usr/bin/vim", "/usr/bin/openbox"})
        second->addWidget(
            new ProgramIcon({.path = std::string(program), .kind = ItemKind::session, .size = 28, .badge = true}));
    second->addStretch();
    v->addLayout(second);
    return w;
}

QWidget* scrollBar(bool always) {
    auto* area = new QScrollArea;
    area->resize(260, 220);
    area->setWidget(rows(20));
    area->setWidgetResizable(true);
    ThinScrollBar::apply(area, always);
    area->setAttribute(Qt::WA_DontShowOnScreen);
    area->show();
    area->verticalScrollBar()->setValue(240);
    return area;
}

PickerSheet* picker(bool reading) {
    PickerSheet::Options o{.title = "Add sites", .kind = ItemKind::tab, .typedPlaceholder = QString("Type a site, like example.com")};
    if (!reading)
        o.rows = std::vector<AllowCandidate>{
            {"github.com", "github.com", "12 tabs"},
            {"docs.example.org", "docs.example.org", "3 tabs"},
            {"mail.example.com", "mail.example.com", "1 tab", std::nullopt, true},
            {"news.example.net", "news.example.net", "2 tabs", std::nullopt, false,
             "Signed in here: closing its tabs may lose a draft you have not sent."},
            {"a-very-long-host-name.with.many.parts.example.com", "a-very-long-host-name.with.many.parts.example.com",
             "/a/long/note/that/is/cut/in/the/middle/of/it.html"},
        };
    o.add = [](std::vector<std::string>) {};
    auto* sheet = new PickerSheet(o);
    if (!reading) {
        sheet->tick("github.com", true);
        sheet->setTyped("  *.Example.COM/path");
    }
    return sheet;
}

// Shown off screen and given time for the fades that run whatever the motion setting (the header's
// shadow, the scroll thumb), so the picture shows them settled.
QWidget* settled(QWidget* w) {
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    return w;
}

PickerSheet* embedded(PickerSheet* sheet) {
    sheet->setWindowFlags(Qt::Widget); // drawn inside the picture's frame, not as a window of its own
    return sheet;
}

const AddScreen paneAtTop("kit-pane-layout", [] { return paneLayout(false); }, QSize(1400, 560));
const AddScreen paneScrolled("kit-pane-layout-scrolled", [] { return settled(paneLayout(true)); }, QSize(1400, 560));
const AddScreen pills("kit-pill-tabs", [] { return pillTabs(); });
const AddScreen search("kit-table-header-search-field", [] { return tableAndSearch(); });
const AddScreen programIcons("kit-program-icons", [] { return icons(); });
const AddScreen overlayThumb("kit-thin-scroll-bar", [] { return settled(scrollBar(false)); }, QSize(260, 220));
const AddScreen alwaysThumb("kit-thin-scroll-bar-always", [] { return settled(scrollBar(true)); }, QSize(260, 220));
const AddScreen pickerRows("kit-picker-sheet", [] { return embedded(picker(false)); }, QSize(420, 480));
const AddScreen pickerReading("kit-picker-sheet-reading", [] { return embedded(picker(true)); }, QSize(420, 480));

} // namespace
