// The Requests toolbar and its actions, and the SSL rules popover, over a real engine and a capture
// controller on fakes: what each capture state shows, what stopping reports, exporting with its toasts,
// turning decryption on for a host, and editing the two lists.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Capture/ProxyExport.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/Theme.hpp"
#include "Panes/Network/Requests/RequestsSymbols.hpp"
#include "Panes/Network/Requests/RequestsToolbar.hpp"
#include "Panes/Network/Requests/RequestsToolbarModel.hpp"
#include "Panes/Network/Requests/SslRulesPopover.hpp"
#include "KitApp.hpp"
#include "LiveHeap.hpp"
#include "RequestsFixture.hpp"

using namespace sweeply;
using test::RequestsWorld;
namespace Model = RequestsToolbarModel;
namespace fs = std::filesystem;

namespace {

QStringList labels(const QWidget& w) {
    QStringList out;
    for (auto* l : w.findChildren<QLabel*>())
        if (!l->isHidden()) out << l->text();
    return out;
}

void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

QAbstractButton* buttonNamed(const QWidget& w, const QString& name) {
    for (auto* b : w.findChildren<QAbstractButton*>())
        if (b->accessibleName() == name || b->text() == name) return b;
    return nullptr;
}

struct Toolbar : RequestsWorld {
    int toggles = 0, clears = 0, exports = 0;
    RequestsToolbar bar{engine, proxy, toaster,
                        {.toggleSidebar = [this] { ++toggles; },
                         .clear = [this] { ++clears; },
                         .exportHAR = [this] { ++exports; },
                         .openSetup = {},
                         .filterChanged = {}}};
};

} // namespace

TEST(RequestsToolbarTexts, statusFormsAndReports) {
    EXPECT_EQ(Model::statusForm(CaptureState::idle()), Model::StatusForm::idle);
    EXPECT_EQ(Model::statusForm(CaptureState::starting()), Model::StatusForm::starting);
    EXPECT_EQ(Model::statusForm(CaptureState::capturing(9091, "10.0.0.2")), Model::StatusForm::capturing);
    EXPECT_EQ(Model::statusForm(CaptureState::failed("x")), Model::StatusForm::failed);
    // The tooltip names what a click will do.
    EXPECT_EQ(Model::sidebarToggleText(true), "Hide sidebar");
    EXPECT_EQ(Model::sidebarToggleText(false), "Show sidebar");

    const Toast saving = Model::savingToast(1);
    EXPECT_EQ(std::tuple(saving.text, saving.failed, saving.working),
              std::tuple(std::string("Saving 1 request\u2026"), false, true));
    EXPECT_EQ(Model::savingToast(3).text, "Saving 3 requests\u2026");
    EXPECT_EQ(Model::savingToast(5800, 40).text, "Saving 5800 requests\u2026 40%");
    const Toast saved = Model::savedToast(12, "Sweeply.har");
    EXPECT_EQ(saved.text, "Saved 12 requests to Sweeply.har");
    EXPECT_FALSE(saved.failed || saved.working);
    EXPECT_EQ(Model::exportFailedToast().text, "Couldn't export HAR.");
    EXPECT_TRUE(Model::exportFailedToast().failed);

    EXPECT_EQ(Model::stopOutcome(std::nullopt), ActionOutcome::done());
    EXPECT_EQ(Model::stopOutcome("Couldn't restore the proxy settings"),
              ActionOutcome::fail("Couldn't restore the proxy settings"));
    EXPECT_EQ(Model::exportVersion(""), "dev");
    EXPECT_EQ(Model::exportVersion("2.1"), "2.1");
}

TEST(RequestsToolbarTexts, enabledToastFollowsOutcomeAndCaptureState) {
    using E = SslRuleEdits::Enabled;
    const std::string live = "SSL Proxying on for a.test. Open connections closed; new requests show decrypted.";
    const std::string off = "SSL Proxying on for a.test. New connections to it are decrypted.";
    struct Case {
        E outcome;
        CaptureState state;
        std::optional<std::string> text;
        bool failed;
    };
    const Case cases[] = {
        {E::enabled, CaptureState::capturing(9091, std::nullopt), live, false},
        {E::enabled, CaptureState::starting(), live, false},
        {E::enabled, CaptureState::idle(), off, false},
        {E::enabled, CaptureState::failed("x"), off, false},
        {E::alreadyListed, CaptureState::capturing(9091, std::nullopt), std::nullopt, false},
        {E::neverList, CaptureState::idle(), "a.test is in Never decrypt, so it stays encrypted.", true},
    };
    for (const auto& c : cases) {
        const auto toast = Model::enabledToast(c.outcome, "a.test", c.state);
        ASSERT_EQ(toast.has_value(), c.text.has_value());
        if (!toast) continue;
        EXPECT_EQ(toast->text, *c.text);
        EXPECT_EQ(toast->failed, c.failed);
        EXPECT_FALSE(toast->working);
    }
}

// Texts give way in a narrow toolbar in one order: the capture word shortens with an ellipsis and goes,
// then the SSL Proxying title, then the tamper warning shortens. Widths here are 7 per character (the
// ellipsis one too) and 5 for the warning's smaller font; the word has 70 with its gap, the title 90.
// The pill's chip, when it has one, goes after the title.
TEST(RequestsToolbarTexts, narrowRowsShortenTheWordThenDropTheTitleAndChipThenShortenTheWarning) {
    const auto chars = [](std::string_view s) {
        return double(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    const auto width = [&](std::string_view s) { return 7 * chars(s); };
    const auto small = [&](std::string_view s) { return 5 * chars(s); };
    const std::string warning = "Another app changed the proxy settings"; // 38 characters: 190
    const std::string e = "\u2026";
    struct Case {
        double room;
        bool capturing, warned;
        Model::NarrowTexts want;
    };
    const Case cases[] = {
        {400, true, false, {"Capturing", true, "", true}},
        {160, true, false, {"Capturing", true, "", true}},
        {159, true, false, {"Capturi" + e, true, "", true}},
        {125, true, false, {"Cap" + e, true, "", true}},  // the shortest word that still says something
        {124, true, false, {"", true, "", true}},         // no "Ca…": the word goes, the port stays
        {90, true, false, {"", true, "", true}},
        {89, true, false, {"", false, "", true}},
        {-40, true, false, {"", false, "", true}},
        {90, false, false, {"", true, "", true}},         // no capture, no word
        {89, false, false, {"", false, "", true}},
        {350, true, true, {"Capturing", true, warning, true}},
        {300, true, true, {"", true, warning, true}},
        {190, true, true, {"", false, warning, true}},
        {189, true, true, {"", false, "Another app changed the proxy settin" + e, true}},
        {60, true, true, {"", false, "Another app" + e, true}},
        {45, true, true, {"", false, "Another" + e, true}}, // not "Another …"
        {10, true, true, {"", false, "Another" + e, true}}, // never shorter: it still says what happened
    };
    // With the pill's 100-wide chip: it goes after the title, before the warning shortens.
    const Case withChip[] = {
        {260, true, false, {"Capturing", true, "", true}},
        {190, true, false, {"", true, "", true}},
        {189, true, false, {"", false, "", true}},
        {99, true, false, {"", false, "", false}},
        {290, true, true, {"", false, warning, true}},
        {289, true, true, {"", false, warning, false}},
        {189, true, true, {"", false, "Another app changed the proxy settin" + e, false}},
    };
    for (const auto& c : withChip) {
        const auto got = Model::narrowTexts(
            c.room, {.capturing = c.capturing, .warning = c.warned ? warning : "", .wordGap = 7, .titleGap = 6, .chip = 100},
            width, small);
        EXPECT_EQ(got, c.want) << c.room << " with the chip" << (c.warned ? " warned" : "") << ": " << got.word << " | "
                               << got.sslTitle << " | " << got.warning << " | " << got.chip;
    }
    for (const auto& c : cases) {
        const auto got = Model::narrowTexts(
            c.room, {.capturing = c.capturing, .warning = c.warned ? warning : "", .wordGap = 7, .titleGap = 6},
            width, small);
        EXPECT_EQ(got, c.want) << c.room << (c.capturing ? " capturing" : "") << (c.warned ? " warned" : "") << ": "
                               << got.word << " | " << got.sslTitle << " | " << got.warning;
        // Whatever the room, the word is the whole word, a start of it with an ellipsis, or nothing.
        EXPECT_TRUE(got.word.empty() || got.word == "Capturing" ||
                    (got.word.ends_with(e) && std::string_view("Capturing").starts_with(got.word.substr(0, got.word.size() - e.size()))));
    }
}

TEST(RequestsToolbar, statusFollowsTheController) {
    Toolbar t;
    EXPECT_EQ(t.bar.startButton()->text(), "Start capture");
    t.bar.startButton()->click();
    EXPECT_TRUE(t.proxy->state().live());
    EXPECT_EQ(t.bar.startButton(), nullptr);
    EXPECT_EQ(t.bar.statusTexts(), QStringList{"Starting\u2026"});

    t.runner->deliver({ProxyEvent::Ready{9093, "192.168.1.20"}});
    EXPECT_EQ(t.bar.statusTexts(), (QStringList{"Capturing", ":9093"})); // the LAN address is not shown here
    ASSERT_NE(t.bar.stopButton(), nullptr);
    t.helper->answer(FakeHelper::Kind::enable);
    EXPECT_EQ(t.bar.statusTexts(), (QStringList{"Capturing", ":9093", "Desktop proxy"}));

    t.runner->exit("the engine exited (1)");
    t.helper->answer(FakeHelper::Kind::disable); // the proxy settings go back first
    ASSERT_NE(t.bar.startButton(), nullptr);
    EXPECT_EQ(t.bar.startButton()->text(), "Restart");
    // Only that it stopped: why wraps in full under the toolbar.
    EXPECT_TRUE(t.bar.statusTexts().contains("Proxy stopped"));
}

// In the width a 900-point window leaves the Requests tab (772) and wider, the toolbar's parts keep to
// their row without overlapping, each as wide as what it shows: the port whole, the word whole or cut
// with an ellipsis, the SSL button around its count, "Setup…" beside it and not over it.
TEST(RequestsToolbar, narrowRowsKeepEveryPartWholeAndApart) {
    test::kitApp();
    for (const int width : {1100, 900, 840, 772}) {
        for (const bool warned : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (warned ? " with the tamper warning" : ""));
            Toolbar t;
            t.capture();
            ASSERT_TRUE(t.proxy->systemProxyApplied()); // the pill holds its chip too
            if (warned) {
                t.proxy->refreshStatus();
                t.helper->answerStatus(HelperStatus{.applied = true, .tampered = true});
            }
            ASSERT_LE(t.bar.minimumSizeHint().width(), width) << "the row cannot be this narrow";
            t.bar.resize(width, 40);
            t.bar.show();
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            ASSERT_EQ(t.bar.width(), width);

            // The row's parts, left to right, inside it and apart.
            std::vector<QWidget*> parts;
            for (auto* w : t.bar.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (w->isVisible()) parts.push_back(w);
            std::sort(parts.begin(), parts.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
            for (std::size_t i = 0; i < parts.size(); ++i) {
                EXPECT_GE(parts[i]->x(), 0);
                EXPECT_LE(parts[i]->geometry().right(), width - 1) << parts[i]->metaObject()->className();
                const int least = parts[i]->minimumWidth() > 0 ? parts[i]->minimumWidth() : parts[i]->minimumSizeHint().width();
                EXPECT_GE(parts[i]->width(), least) << parts[i]->metaObject()->className();
                if (i > 0) EXPECT_LT(parts[i - 1]->geometry().right(), parts[i]->x()) << "parts overlap";
            }
            // Every text shown has the room it needs, within the part that holds it.
            for (auto* l : t.bar.findChildren<QLabel*>()) {
                if (!l->isVisible()) continue;
                EXPECT_GE(l->width(), l->sizeHint().width()) << "cut: " << l->text().toStdString();
                const QRect in = l->parentWidget()->rect();
                EXPECT_TRUE(in.contains(l->geometry())) << "outside its part: " << l->text().toStdString();
            }
            const QStringList shown = labels(*t.bar.status());
            EXPECT_TRUE(shown.contains(":9091")) << shown.join(' ').toStdString();
            for (const QString& text : shown) {
                if (text.startsWith(':')) EXPECT_EQ(text, ":9091");
                if (text.startsWith("Cap")) EXPECT_TRUE(text == "Capturing" || text.endsWith(QChar(0x2026))) << text.toStdString();
            }
            EXPECT_TRUE(labels(*t.bar.sslButton()).contains(t.bar.sslCount()->text()));
            EXPECT_LT(t.bar.sslButton()->geometry().right(), t.bar.setupButton()->x());
            if (width >= 1100 && !warned) EXPECT_TRUE(shown.contains("Capturing"));
            if (warned) EXPECT_TRUE(t.bar.tamperWarning()->text().startsWith("Another"));
        }
    }
}

// A window resized while it was hidden, its font grown meanwhile (as a desktop's settings arrive): once
// shown, the row is fitted at the width it is shown at with its parts as they measure now, so no two
// parts overlap and none runs past the row's end.
TEST(RequestsToolbar, fitsAtTheWidthShownAfterAResizeWhileHidden) {
    test::kitApp();
    for (const bool capturing : {false, true}) {
        for (int width = 500; width <= 900; width += 16) {
            SCOPED_TRACE(std::to_string(width) + (capturing ? " capturing" : " idle"));
            RequestsWorld w;
            if (capturing) w.capture();
            QWidget window;
            Theme::sweeplyLook(&window);
            auto* column = new QVBoxLayout(&window);
            column->setContentsMargins(0, 0, 0, 0);
            auto* bar = new RequestsToolbar(w.engine, w.proxy, w.toaster, {});
            column->addWidget(bar);
            column->addStretch(1);
            window.resize(1300, 100);
            window.show();
            QApplication::processEvents();
            window.hide();
            QFont grown = window.font();
            grown.setPixelSize(16);
            window.setFont(grown);
            window.resize(width, 100);
            window.show();
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            if (bar->minimumSizeHint().width() > bar->width()) continue; // no row fits there
            std::vector<QWidget*> parts;
            for (auto* p : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (p->isVisible()) parts.push_back(p);
            std::sort(parts.begin(), parts.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
            for (std::size_t i = 1; i < parts.size(); ++i)
                EXPECT_LT(parts[i - 1]->geometry().right(), parts[i]->x())
                    << parts[i - 1]->metaObject()->className() << " over " << parts[i]->metaObject()->className();
            EXPECT_LT(parts.back()->geometry().right(), bar->width());
        }
    }
}

// Where the row shortens the tamper warning, a screen reader still reads it whole.
TEST(RequestsToolbar, theShortenedWarningIsReadWhole) {
    const QString whole = QStringLiteral("Another app changed the proxy settings");
    Toolbar t;
    t.capture();
    t.proxy->refreshStatus();
    t.helper->answerStatus(HelperStatus{.applied = true, .tampered = true});
    t.bar.show();
    for (const bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "narrow" : "wide");
        t.bar.resize(narrow ? t.bar.minimumSizeHint().width() : 1600, 40);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        QLabel* warning = t.bar.tamperWarning();
        ASSERT_TRUE(warning->isVisible());
        EXPECT_EQ(warning->text().endsWith(QChar(0x2026)), narrow) << warning->text().toStdString();
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(warning);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), whole);
    }
}

TEST(RequestsToolbar, stopReportsWhatStoppingLeftBehind) {
    Toolbar t;
    t.capture();
    ASSERT_TRUE(t.proxy->systemProxyApplied());
    t.bar.stopButton()->click();
    EXPECT_EQ(t.bar.stopRunner()->phase(), ActionPhase::running);
    t.helper->answer(FakeHelper::Kind::disable, "Couldn't put the proxy settings back");
    EXPECT_TRUE(t.proxy->state() == CaptureState::idle());
    EXPECT_EQ(t.bar.stopRunner()->phase(), ActionPhase::failed);
    EXPECT_EQ(t.lastToast(), "Couldn't put the proxy settings back");
    EXPECT_TRUE(t.toasts.back().failed);

    // A clean stop ends done, with nothing to say.
    Toolbar clean;
    clean.helper->approvalValue = HelperApproval::notRegistered;
    clean.capture();
    clean.bar.stopButton()->click();
    EXPECT_EQ(clean.bar.stopRunner()->phase(), ActionPhase::done);
    EXPECT_TRUE(clean.toasts.empty());
}

TEST(RequestsToolbar, controlsFollowFlowsSettingsAndWarnings) {
    Toolbar t;
    EXPECT_FALSE(t.bar.clearButton()->isEnabled());
    EXPECT_FALSE(t.bar.exportButton()->isEnabled());
    EXPECT_FALSE(t.bar.setupButton()->isEnabled()); // no sheet hooked up
    t.bar.setEmpty(false);
    EXPECT_TRUE(t.bar.clearButton()->isEnabled());
    EXPECT_TRUE(t.bar.exportButton()->isEnabled());
    t.bar.clearButton()->click();
    t.bar.exportButton()->click();
    t.bar.sidebarButton()->click();
    EXPECT_EQ(std::tuple(t.clears, t.exports, t.toggles), std::tuple(1, 1, 1));

    EXPECT_EQ(t.bar.sidebarButton()->toolTip(), "Hide sidebar");
    t.bar.setSidebarShown(false);
    EXPECT_EQ(t.bar.sidebarButton()->toolTip(), "Show sidebar");
    EXPECT_EQ(t.bar.sidebarButton()->accessibleName(), "Show sidebar");

    const auto countReads = [&](std::vector<std::string> hosts, const char* text, Swatch color) {
        Config c = t.engine->config();
        c.sslProxyHosts = std::move(hosts);
        t.engine->update(c);
        EXPECT_EQ(t.bar.sslCount()->text(), text);
        EXPECT_EQ(t.bar.sslCount()->palette().color(QPalette::WindowText), Theme::shared().color(color)) << text;
    };
    countReads({}, "Off", Palette::textSecondary);
    countReads({"a.test"}, "1 host", Palette::accent);
    countReads({"a.test", "*.b.test"}, "2 hosts", Palette::accent);

    EXPECT_TRUE(t.bar.tamperWarning()->isHidden());
    t.bar.resize(1100, 40); // room for the warning whole
    t.capture();
    t.proxy->refreshStatus();
    t.helper->answerStatus(HelperStatus{.applied = true, .tampered = true});
    EXPECT_FALSE(t.bar.tamperWarning()->isHidden());
    EXPECT_EQ(t.bar.tamperWarning()->text(), "Another app changed the proxy settings");
}

TEST(RequestsToolbar, rulesButtonOpensOnePopover) {
    Toolbar t;
    t.bar.show();
    t.bar.sslButton()->click();
    ASSERT_TRUE(t.bar.rulesShown());
    QWidget* first = t.bar.rulesPopover();
    t.bar.showRules();
    EXPECT_EQ(t.bar.rulesPopover(), first);
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(t.bar.rulesShown());
}

TEST(RequestsExport, savesTheStoresFlowsAndReportsEachStep) {
    struct Case {
        const char* name;
        std::size_t flows;
        bool chosen;
        bool blocked; // a folder stands where the file goes
        std::vector<std::string> toasts;
    };
    const Case cases[] = {
        {"one flow", 1, true, false, {"Saving 1 request\u2026", "Saved 1 request to out.har"}},
        {"three flows", 3, true, false, {"Saving 3 requests\u2026", "Saved 3 requests to out.har"}},
        {"cancelled", 2, false, false, {}},
        {"cannot be written", 2, true, true, {"Saving 2 requests\u2026", "Couldn't export HAR."}},
    };
    for (const auto& c : cases) {
        RequestsWorld w;
        const fs::path target = w.data.path / "out.har";
        if (c.blocked) fs::create_directories(target / "x");
        std::vector<std::uint64_t> ids;
        for (std::uint64_t i = 1; i <= c.flows; ++i) w.traffic({RequestsWorld::request(i, "http://a.test/" + std::to_string(i))});
        int ran = 0;
        HarExportHooks hooks{.choose = [&](QWidget*) -> std::optional<std::string> {
                                 if (!c.chosen) return std::nullopt;
                                 return target.string();
                             },
                             .background =
                                 [&](std::function<void()> work) {
                                     ++ran;
                                     work();
                                 },
                             .version = "9.9"};
        exportHAR(nullptr, w.proxy->store(), w.toaster, hooks);
        // The result reaches the toaster only through the main loop.
        if (!w.toasts.empty()) EXPECT_EQ(w.toasts.size(), 1u) << c.name;
        w.settle();
        std::vector<std::string> texts;
        for (const auto& t : w.toasts) texts.push_back(t.text);
        EXPECT_EQ(texts, c.toasts) << c.name;
        EXPECT_EQ(ran, c.chosen ? 1 : 0) << c.name;
        if (!w.toasts.empty()) EXPECT_TRUE(w.toasts.front().working) << c.name;
        if (c.chosen && !c.blocked) {
            std::ifstream in(target);
            const std::string doc((std::istreambuf_iterator<char>(in)), {});
            EXPECT_NE(doc.find("http:\\/\\/a.test\\/" + std::to_string(c.flows)), std::string::npos) << c.name;
        }
        if (c.blocked) EXPECT_TRUE(fs::is_directory(target)) << c.name;
    }
}

// An export reads the store in slices from the main loop and keeps no copy of the bodies: while it runs
// the heap holds no more than the file's piece and a body's slice beyond what it held before, and the
// file is byte for byte the document of the flows the log held when it started; one that arrives
// meanwhile is not in it.
TEST(RequestsExport, writesSliceBySliceWithoutCopyingTheBodies) {
    RequestsWorld w;
    const fs::path target = w.data.path / "big.har";
    constexpr std::size_t flows = 8, bodyBytes = 1 << 20;
    for (std::uint64_t i = 1; i <= flows; ++i) {
        auto rs = RequestsWorld::response(i, 200);
        auto& r = std::get<ProxyResponse>(rs.value);
        r.headers = {{"Content-Type", i % 2 ? "text/plain" : "application/octet-stream"}};
        r.body = Bytes(bodyBytes, i % 2 ? std::uint8_t('a' + i) : std::uint8_t(0xF0 + i % 8));
        r.bodyLength = std::int64_t(bodyBytes);
        w.traffic({RequestsWorld::request(i, "http://a.test/" + std::to_string(i)), rs});
    }
    const std::string document = HAR::exportDocument(w.proxy->store().log().flows(), "9.9");

    std::deque<std::function<void()>> slices;
    int closed = 0;
    const HarExportHooks hooks{.choose = [&](QWidget*) -> std::optional<std::string> { return target.string(); },
                               .background =
                                   [&](std::function<void()> work) {
                                       ++closed;
                                       work();
                                   },
                               .later = [&](std::function<void()> next) { slices.push_back(std::move(next)); },
                               .version = "9.9"};
    const std::size_t before = test::liveHeap();
    std::size_t most = 0;
    const auto measure = [&] { most = std::max(most, test::liveHeap() - std::min(before, test::liveHeap())); };
    exportHAR(nullptr, w.proxy->store(), w.toaster, hooks);
    measure();
    ASSERT_FALSE(slices.empty()); // more than one slice's work: the main loop gets its turns
    w.traffic({RequestsWorld::request(flows + 1, "http://late.test/")});
    while (!slices.empty()) {
        auto next = std::move(slices.front());
        slices.pop_front();
        next();
        measure();
    }
    w.settle();
    EXPECT_EQ(closed, 1);
    EXPECT_LT(most, std::size_t(1) << 20) << "the export held " << most << " bytes beyond the capture";
    EXPECT_EQ(w.lastToast(), "Saved 8 requests to big.har");
    std::ifstream in(target, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(written == document) << written.size() << " bytes written, " << document.size() << " expected";
    EXPECT_EQ(written.find("late.test"), std::string::npos);
}

// Quitting while an export runs writes the rest at once and closes the file; one that cannot finish within
// the bound saves nothing, leaving the file it was to replace as it was, rather than being dropped unsaid.
TEST(RequestsExport, quittingFinishesTheExportOrSavesNothing) {
    for (const bool inTime : {true, false}) {
        RequestsWorld w;
        const fs::path target = w.data.path / "quit.har";
        {
            std::ofstream old(target);
            old << "earlier";
        }
        constexpr std::size_t flows = 4, bodyBytes = 1 << 20;
        for (std::uint64_t i = 1; i <= flows; ++i) {
            auto rs = RequestsWorld::response(i, 200);
            auto& r = std::get<ProxyResponse>(rs.value);
            r.body = Bytes(bodyBytes, std::uint8_t(0xF0 + i));
            r.bodyLength = std::int64_t(bodyBytes);
            w.traffic({RequestsWorld::request(i, "http://a.test/" + std::to_string(i)), rs});
        }
        const std::string document = HAR::exportDocument(w.proxy->store().log().flows(), "9.9");
        std::deque<std::function<void()>> slices;
        std::function<void()> quit;
        int unhooked = 0;
        const HarExportHooks hooks{
            .choose = [&](QWidget*) -> std::optional<std::string> { return target.string(); },
            .background = [](std::function<void()> work) { work(); },
            .later = [&](std::function<void()> next) { slices.push_back(std::move(next)); },
            .version = "9.9",
            .atQuit = [&](std::function<void()> work) -> std::function<void()> {
                quit = std::move(work);
                return [&] { ++unhooked; };
            },
            .quitTime = inTime ? std::chrono::milliseconds(600000) : std::chrono::milliseconds(0)};
        exportHAR(nullptr, w.proxy->store(), w.toaster, hooks);
        ASSERT_FALSE(slices.empty()) << inTime; // the main loop had its turn, and then the app quit
        ASSERT_TRUE(quit) << inTime;
        quit();
        EXPECT_EQ(unhooked, 1) << inTime;
        std::ifstream in(target, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), {});
        if (inTime) {
            EXPECT_TRUE(written == document) << written.size() << " bytes written, " << document.size() << " expected";
            EXPECT_EQ(w.lastToast(), "Saved 4 requests to quit.har");
        } else {
            EXPECT_EQ(written, "earlier");
            EXPECT_EQ(w.lastToast(), "Couldn't export HAR.");
        }
        for (const auto& entry : fs::directory_iterator(w.data.path))
            EXPECT_EQ(entry.path().filename().string().find("quit.har."), std::string::npos) << entry.path();
        // What the loop still had queued finds the export done.
        while (!slices.empty()) {
            auto next = std::move(slices.front());
            slices.pop_front();
            next();
        }
        EXPECT_TRUE(w.proxy->store().log().held() == std::nullopt) << inTime;
    }
}

TEST(RequestsEnableSSL, addsTheHostSendsTheRulesAndReports) {
    RequestsWorld w;
    enableSSL(w.engine, w.proxy, *w.toaster, "api.example.com");
    EXPECT_EQ(w.engine->config().sslProxyHosts, std::vector<std::string>{"api.example.com"});
    EXPECT_EQ(w.lastToast(), "SSL Proxying on for api.example.com. New connections to it are decrypted.");
    EXPECT_TRUE(w.rulesSent().empty()); // not capturing: the next start carries the lists

    w.capture();
    enableSSL(w.engine, w.proxy, *w.toaster, "cdn.example.com");
    EXPECT_EQ(w.lastToast(), "SSL Proxying on for cdn.example.com. Open connections closed; new requests show decrypted.");
    ASSERT_EQ(w.rulesSent().size(), 1u);
    EXPECT_EQ(w.rulesSent()[0].hosts, (std::vector<std::string>{"api.example.com", "cdn.example.com"}));

    const auto before = w.toasts.size();
    enableSSL(w.engine, w.proxy, *w.toaster, "cdn.example.com");
    EXPECT_EQ(w.toasts.size(), before);
    EXPECT_EQ(w.rulesSent().size(), 1u);

    // On the never list: added and sent, but the user is told it stays encrypted.
    Config c = w.engine->config();
    c.sslNeverHosts = {"*.pinned.test"};
    ASSERT_TRUE(w.engine->update(c));
    enableSSL(w.engine, w.proxy, *w.toaster, "gateway.pinned.test");
    EXPECT_EQ(w.engine->config().sslProxyHosts.back(), "gateway.pinned.test");
    EXPECT_EQ(w.rulesSent().size(), 2u);
    EXPECT_EQ(w.lastToast(), "gateway.pinned.test is in Never decrypt, so it stays encrypted.");
}

TEST(SslRulesPopoverView, editsBothListsThroughTheSettings) {
    RequestsWorld w;
    w.capture();
    SslRulesPopover pop(w.engine, w.proxy);
    // Fresh settings: nothing decrypted, nothing passed through; restoring the defaults would change nothing.
    EXPECT_EQ(labels(pop).count("None"), 2);
    EXPECT_FALSE(pop.restoreButton()->isEnabled());

    EXPECT_FALSE(pop.addButton()->isEnabled());
    pop.field()->setText(" \t ");
    EXPECT_FALSE(pop.addButton()->isEnabled());
    pressReturn(pop.field());
    EXPECT_TRUE(w.rulesSent().empty());
    EXPECT_EQ(pop.field()->text(), " \t ");

    pop.field()->setText("  API.Example.com\t");
    EXPECT_TRUE(pop.addButton()->isEnabled());
    pressReturn(pop.field());
    EXPECT_EQ(w.engine->config().sslProxyHosts, std::vector<std::string>{"api.example.com"});
    EXPECT_EQ(pop.field()->text(), "");
    ASSERT_EQ(w.rulesSent().size(), 1u);
    EXPECT_EQ(w.rulesSent()[0].hosts, std::vector<std::string>{"api.example.com"});
    EXPECT_TRUE(labels(pop).contains("api.example.com"));

    // A URL keeps only its host; inner spaces are refused and the text stays for correcting.
    pop.field()->setText("https://Shop.Example.com:8443/cart");
    pop.addButton()->click();
    EXPECT_EQ(w.engine->config().sslProxyHosts.back(), "shop.example.com");
    pop.field()->setText("exa mple.com");
    pop.addButton()->click();
    EXPECT_EQ(pop.field()->text(), "exa mple.com");
    EXPECT_FALSE(pop.message()->isHidden());
    EXPECT_EQ(pop.message()->text(), "A host name can't contain spaces.");
    EXPECT_EQ(w.rulesSent().size(), 2u);

    auto* remove = buttonNamed(pop, "Remove api.example.com");
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_EQ(w.engine->config().sslProxyHosts, std::vector<std::string>{"shop.example.com"});
    EXPECT_EQ(w.rulesSent().size(), 3u);

    // A never list the user made (as a stored one may be) is emptied again by restoring the defaults.
    Config stored = w.engine->config();
    stored.sslNeverHosts = {"*.pinned.test", "bank.test"};
    ASSERT_TRUE(w.engine->update(stored));
    EXPECT_TRUE(labels(pop).contains("bank.test"));
    ASSERT_TRUE(pop.restoreButton()->isEnabled());
    const auto sent = w.rulesSent().size();
    pop.restoreButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.engine->config().sslNeverHosts.empty());
    EXPECT_EQ(labels(pop).count("None"), 1);
    EXPECT_FALSE(pop.restoreButton()->isEnabled());
    EXPECT_EQ(w.engine->config().sslProxyHosts, std::vector<std::string>{"shop.example.com"});
    EXPECT_EQ(w.rulesSent().size(), sent + 1);
}

// Start capture hands the focus on to what takes its place: the status while starting, then Stop;
// it never drops to the first control of the window.
TEST(RequestsToolbar, theFocusStaysWhereCaptureWasStarted) {
    sweeply::test::kitApp(); // the window comes before the fixture that would make the app
    QWidget window; // outlives the fixture's toolbar, which leaves it when destroyed
    Toolbar t;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QPushButton(QStringLiteral("First in the window"));
    layout->addWidget(other);
    t.bar.setParent(&window);
    layout->addWidget(&t.bar);
    window.show();
    QApplication::setActiveWindow(&window);
    t.bar.startButton()->setFocus(Qt::TabFocusReason);
    t.bar.startButton()->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(t.proxy->state().live());
    EXPECT_TRUE(t.bar.isAncestorOf(QApplication::focusWidget()))
        << "the focus left the toolbar while starting";
    t.runner->deliver({ProxyEvent::Ready{9093, "192.168.1.20"}});
    QCoreApplication::processEvents();
    ASSERT_NE(t.bar.stopButton(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), t.bar.stopButton());
}
