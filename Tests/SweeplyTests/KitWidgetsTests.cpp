#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QShortcut>
#include <map>
#include <set>
#include <tuple>
#include <QElapsedTimer>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "Kit/ActionButton.hpp"
#include "Kit/Announce.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/FocusRing.hpp"
#include "Kit/Motion.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/Toast.hpp"
#include "Kit/ToastView.hpp"
#include "KeyWalk.hpp"
#include "KitApp.hpp"

using namespace sweeply;

namespace {

// Records announcements for the length of a test.
struct Announcements {
    QStringList heard;
    Announcements() {
        setAnnouncementHook([this](const QString& t) { heard << t; });
    }
    ~Announcements() { setAnnouncementHook(nullptr); }
};

// Works the test finishes by hand; sleeps that never end unless woken.
struct Parked {
    std::vector<ActionRunner::Finish> works;
    std::vector<std::function<void()>> sleeps;
    ActionRunner::Work work() {
        return [this](ActionRunner::Finish f) { works.push_back(std::move(f)); };
    }
    std::shared_ptr<ActionRunner> runner() {
        return ActionRunner::create(ActionPhase::idle,
                                    [this](double, std::function<void()> then) { sleeps.push_back(std::move(then)); });
    }
};

} // namespace

TEST(ActionButtonDelivery, toTheWindowsToasterElseInlineElseAnnounced) {
    test::kitApp();
    struct Case {
        const char* name;
        bool toaster;
        ActionOutcome outcome;
        std::optional<Toast> toast; // text and failed only
        QString inlineText;
        QStringList heard;
    };
    const Case cases[] = {
        {"toaster, done message", true, ActionOutcome::done("Ran 3 rules"), Toast{"Ran 3 rules", false}, {}, {}},
        {"toaster, failed message", true, ActionOutcome::fail("Busy"), Toast{"Busy", true}, {}, {}},
        {"no toaster: inline and spoken", false, ActionOutcome::done("Ran 3 rules"), std::nullopt,
         "Ran 3 rules", {"Ran 3 rules"}},
        {"failed without message", true, ActionOutcome::fail(), std::nullopt, {}, {"Failed"}},
        {"done without message, no toaster", false, ActionOutcome::done(), std::nullopt, {}, {"Done"}},
    };
    for (const auto& c : cases) {
        Announcements spoken;
        Parked parked;
        QWidget root;
        auto toaster = std::make_shared<Toaster>();
        if (c.toaster) setToaster(&root, toaster);
        auto* layout = new QVBoxLayout(&root);
        auto* button = new ActionButton("Run now", parked.work(), nullptr, parked.runner());
        layout->addWidget(button);
        root.show();
        button->button()->click();
        ASSERT_EQ(parked.works.size(), 1u) << c.name;
        parked.works[0](c.outcome);
        if (c.toast) {
            ASSERT_TRUE(toaster->current()) << c.name;
            EXPECT_EQ(toaster->current()->text, c.toast->text) << c.name;
            EXPECT_EQ(toaster->current()->failed, c.toast->failed) << c.name;
            EXPECT_FALSE(toaster->current()->working) << c.name;
        } else {
            EXPECT_FALSE(toaster->current()) << c.name;
        }
        EXPECT_EQ(button->inlineText(), c.inlineText) << c.name;
        EXPECT_EQ(spoken.heard, c.heard) << c.name;
    }
}

TEST(ActionButtonDelivery, inlineMessagesAreReplacedAndShownAsPlainText) {
    test::kitApp();
    Parked parked;
    ActionButton button("Trust", parked.work(), nullptr, parked.runner());
    button.show();
    button.press();
    parked.works[0](ActionOutcome::fail("<b>certutil</b> is missing"));
    EXPECT_EQ(button.inlineText(), "<b>certutil</b> is missing");
    auto* line = button.findChild<QLabel*>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(line->palette().color(QPalette::WindowText), Theme::shared().color(Palette::error));
    parked.sleeps.at(0)(); // the failed face ends
    button.press();
    parked.works[1](ActionOutcome::done("Trusted"));
    EXPECT_EQ(button.inlineText(), "Trusted");
}

TEST(ActionButtonFaces, activeShowsRunningAndIgnoresPresses) {
    test::kitApp();
    Parked parked;
    ActionButton button("Test speed", parked.work(), nullptr, parked.runner());
    button.show();
    button.setActive(true);
    EXPECT_EQ(button.shownPhase(), ActionPhase::running);
    EXPECT_EQ(button.button()->accessibleDescription(), "Working");
    button.press();
    EXPECT_TRUE(parked.works.empty());
    button.setActive(false);
    EXPECT_EQ(button.shownPhase(), ActionPhase::idle);
    button.setBusyText(QStringLiteral("Testing…"));
    button.press();
    EXPECT_EQ(button.shownPhase(), ActionPhase::running);
    EXPECT_EQ(button.button()->accessibleDescription(), ""); // the busy text says it instead
    button.press(); // ignored while running
    EXPECT_EQ(parked.works.size(), 1u);
    // The faces all fit: switching them never changes the width.
    const int width = button.button()->sizeHint().width();
    parked.works[0](ActionOutcome::fail());
    EXPECT_EQ(button.shownPhase(), ActionPhase::failed);
    EXPECT_EQ(button.button()->sizeHint().width(), width);
}

TEST(ActionButtonLifetime, aButtonClosedMidRunIsNeverTouched) {
    test::kitApp();
    Parked parked;
    auto runner = parked.runner();
    auto toaster = std::make_shared<Toaster>();
    {
        QWidget root;
        setToaster(&root, toaster);
        auto* button = new ActionButton("Run now", parked.work(), &root, runner);
        root.show();
        button->press();
    } // the window closes while the work runs
    Announcements spoken;
    parked.works[0](ActionOutcome::done("Closed 2 windows"));
    ASSERT_TRUE(toaster->current()); // the toaster read at the press still gets it
    EXPECT_EQ(toaster->current()->text, "Closed 2 windows");
    parked.works.clear();
    // Without a toaster the message goes to the runner and is spoken, with no widget to touch.
    Parked again;
    {
        auto* orphan = new ActionButton("Run now", again.work(), nullptr, again.runner());
        orphan->press();
        delete orphan;
    }
    again.works[0](ActionOutcome::fail("gone"));
    EXPECT_EQ(spoken.heard, QStringList{"gone"});
    for (auto& s : again.sleeps) s();
}

TEST(ToastViewCard, announcesEachNewToastOnceAndKeepsThreeLines) {
    test::kitApp();
    Announcements spoken;
    ToastView view;
    view.resize(300, 80);
    const Toast first = Toast::make("Closed 3 tabs", false);
    view.setToast(first);
    EXPECT_TRUE(spoken.heard.isEmpty()); // not on screen yet
    view.show();
    EXPECT_EQ(spoken.heard, QStringList{"Closed 3 tabs"});
    view.setToast(first);
    EXPECT_EQ(spoken.heard.size(), 1);
    view.setToast(Toast::make("Closed 3 tabs", false)); // same text, new toast
    EXPECT_EQ(spoken.heard.size(), 2);

    view.setToast(Toast::make(std::string(40, 'w') + " <i>markup</i> " + std::string(600, 'x'), true));
    view.resize(300, view.heightForWidth(300));
    const auto lines = view.shownLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(QChar(0x2026))) << lines[2].toStdString();
    EXPECT_TRUE(lines.join(' ').contains("<i>markup</i>"));
    EXPECT_EQ(view.heightForWidth(300), 3 * view.fontMetrics().lineSpacing() + 20);
}

TEST(BulkBarWidget, busyDisablesActionsButClearStillWorks) {
    test::kitApp();
    Announcements spoken;
    int cleared = 0, closed = 0;
    BulkBarState state{.count = 3,
                       .actions = {{.title = "Close", .primary = true, .run = [&] { ++closed; }},
                                   {.title = "Keep", .help = std::string("Never close these")},
                                   {.title = "Skip", .enabled = false}},
                       .clear = [&] { ++cleared; }};
    QWidget root;
    auto* bar = new BulkBar(&root);
    bar->setState(state);
    root.show();
    EXPECT_EQ(spoken.heard, QStringList{"3 selected"});
    EXPECT_EQ(bar->countText(), "3 selected");
    const auto& buttons = bar->actionButtons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_TRUE(buttons[0]->isEnabled());
    EXPECT_FALSE(buttons[2]->isEnabled());
    EXPECT_EQ(buttons[0]->toolTip(), "");
    EXPECT_EQ(buttons[1]->toolTip(), "Never close these");
    buttons[0]->click();
    EXPECT_EQ(closed, 1);
    const int idleWidth = buttons[0]->sizeHint().width();

    state.busy = true;
    state.count = 4;
    bar->setState(state);
    EXPECT_EQ(spoken.heard.size(), 1); // a count change while shown is not announced again
    for (auto* b : bar->actionButtons()) EXPECT_FALSE(b->isEnabled());
    EXPECT_GT(bar->actionButtons()[0]->sizeHint().width(), idleWidth); // room for the spinner
    EXPECT_TRUE(bar->clearButton()->isEnabled());
    bar->clearButton()->click();
    EXPECT_EQ(cleared, 1);
    auto* escape = bar->findChild<QShortcut*>();
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->key(), QKeySequence(Qt::Key_Escape));
    emit escape->activated();
    EXPECT_EQ(cleared, 2);
}

// New actions while the bar is on screen (a busy state as a confirmation opens, the idle one after it
// closes) get their full width at once and keep it once a dialog's event loop has run.
TEST(BulkBarWidget, keepsItsFullWidthWhenItsActionsChangeOnScreen) {
    test::kitApp();
    BulkBarState state{.count = 1, .actions = {{.title = "Close now", .primary = true}, {.title = "Quit app"}}};
    QWidget root;
    root.resize(900, 300);
    auto* bar = new BulkBar(&root);
    bar->setState(state);
    root.show();
    const auto fits = [&](const char* when) {
        EXPECT_GE(bar->width(), bar->sizeHint().width()) << when;
        for (auto* b : bar->actionButtons()) {
            EXPECT_TRUE(b->isVisibleTo(bar)) << when;
            EXPECT_GE(b->width(), b->sizeHint().width()) << when << " " << b->text().toStdString();
        }
    };
    fits("first shown");
    for (bool busy : {true, false}) {
        state.busy = busy;
        bar->setState(state);
        fits(busy ? "busy, before events" : "idle, before events");
        QCoreApplication::processEvents(); // what a dialog's own event loop does meanwhile
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        fits(busy ? "busy" : "idle again");
    }
}

TEST(FocusRing, onlyForKeyboardFocus) {
    using S = QStyle::StateFlag;
    EXPECT_TRUE(showsFocusRing(QStyle::State(S::State_HasFocus | S::State_KeyboardFocusChange)));
    EXPECT_FALSE(showsFocusRing(QStyle::State(S::State_HasFocus))); // focused by a click
    EXPECT_FALSE(showsFocusRing(QStyle::State(S::State_KeyboardFocusChange)));
    EXPECT_FALSE(showsFocusRing(static_cast<const QWidget*>(nullptr)));
}

// A button reached with Tab shows a ring in the accent colour along its edge; without focus it has none.
TEST(FocusRing, buttonsReachedByTabShowIt) {
    test::kitApp();
    QWidget root;
    auto* column = new QVBoxLayout(&root);
    auto* first = new QPushButton(QStringLiteral("Run now"));
    auto* second = new QPushButton(QStringLiteral("Pause schedule"));
    makePrimary(first);
    column->addWidget(first);
    column->addWidget(second);
    root.show();
    QApplication::setActiveWindow(&root);
    const QColor accent = Theme::shared().color(Palette::accent);
    const auto ringAt = [&](QPushButton* b) {
        const QImage image = b->grab().toImage();
        // The middle of the left edge, one pixel in: where the ring runs.
        return image.pixelColor(int(1 * image.devicePixelRatio()), image.height() / 2);
    };
    const QColor firstPlain = ringAt(first);
    const QColor secondPlain = ringAt(second);
    first->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(showsFocusRing(first)); // a click's focus shows nothing
    EXPECT_EQ(ringAt(first), firstPlain);
    const auto press = [](int key) {
        QKeyEvent e(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &e);
    };
    for (auto [b, key, before] : {std::tuple{second, int(Qt::Key_Tab), secondPlain},
                                  std::tuple{first, int(Qt::Key_Backtab), firstPlain}}) {
        press(key);
        ASSERT_TRUE(b->hasFocus());
        EXPECT_TRUE(showsFocusRing(b));
        const QColor after = ringAt(b);
        EXPECT_NE(after, before) << b->text().toStdString();
        EXPECT_LT(std::abs(after.green() - accent.green()) + std::abs(after.blue() - accent.blue()), 60)
            << b->text().toStdString() << " " << after.name().toStdString();
    }
}

TEST(PickWidgets, boxAppliesShiftAndHeaderFollowsShownRows) {
    test::kitApp();
    const std::vector<int> order = {1, 2, 3, 4};
    Picks<int> picks;
    int changes = 0;
    bool shift = false;
    const auto realShift = shiftHeld();
    shiftHeld() = [&] { return shift; };
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    std::vector<PickBox*> boxes;
    for (int id : order) {
        boxes.push_back(pickBox(id, QString("Row %1").arg(id), picks, order, [&] { ++changes; }));
        layout->addWidget(boxes.back());
    }
    root.show();
    EXPECT_EQ(boxes[0]->accessibleName(), "Select Row 1");
    EXPECT_EQ(boxes[0]->width(), 18);
    boxes[0]->click();
    shift = true;
    boxes[2]->click();
    EXPECT_EQ(std::set<int>(picks.picked.begin(), picks.picked.end()), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(picks.anchor, 3);
    EXPECT_EQ(changes, 2);
    shiftHeld() = realShift;

    int allClicks = 0, planned = 0;
    PickHeader header([&] { ++allClicks; }, [&] { ++planned; });
    header.show();
    header.setState(0, true, AllShown::off, 2);
    EXPECT_TRUE(header.isHidden());
    header.setState(4, false, AllShown::off, 0);
    EXPECT_TRUE(header.isHidden());
    header.setState(4, true, AllShown::mixed, 0);
    EXPECT_FALSE(header.isHidden());
    EXPECT_TRUE(header.plannedButton()->isHidden());
    EXPECT_EQ(header.allShownBox()->checkState(), Qt::PartiallyChecked);
    header.allShownBox()->click();
    EXPECT_EQ(allClicks, 1);
    EXPECT_EQ(header.allShownBox()->checkState(), Qt::PartiallyChecked); // the pane decides
    header.setState(4, true, AllShown::on, 2);
    header.plannedButton()->click();
    EXPECT_EQ(planned, 1);
    EXPECT_EQ(header.plannedButton()->toolTip(), "Pick every row the next run acts on");
}

TEST(RowMotionWidget, reduceMotionRemovesAtOnceElseAfterTheFade) {
    test::kitApp();
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    auto* row = new QLabel("row");
    layout->addWidget(row);
    list.show();
    auto& theme = Theme::shared();
    theme.setReduceMotion(true);
    EXPECT_EQ(Motion::listMs(true), 0);
    bool done = false;
    Motion::rowOut(row, [&] { done = true; });
    EXPECT_TRUE(done);

    theme.setReduceMotion(false);
    done = false;
    Motion::rowIn(row);
    EXPECT_TRUE(row->graphicsEffect()); // see-through while its picture fades in
    Motion::rowOut(row, [&] { done = true; });
    EXPECT_FALSE(done);
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(done);
    while (row->graphicsEffect() && clock.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(row->graphicsEffect()); // both animations handed the row back
}

// Enter, Return and keypad Enter on a focused button act as Space does, as on Linux desktops; a
// modifier, a check box, a field or a dialog (where Return belongs to its default button) keep their
// own meaning, and no button acts twice.
TEST(EnterKey, clicksTheFocusedButtonOnceOutsideDialogs) {
    test::kitApp();
    Parked parked;
    auto* pane = new QWidget; // the window below owns it
    auto* column = new QVBoxLayout(pane);
    auto* push = new QPushButton(QStringLiteral("Start capture"));
    auto* action = new ActionButton(QStringLiteral("Run now"), parked.work(), nullptr, parked.runner());
    auto* tool = new QToolButton;
    tool->setText(QStringLiteral("Copy"));
    auto* check = new QCheckBox(QStringLiteral("Tree"));
    auto* field = new QLineEdit;
    for (QWidget* w : std::initializer_list<QWidget*>{push, action, tool, check, field}) column->addWidget(w);
    std::map<std::string, int> clicks;
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{push, tool, check})
        QObject::connect(b, &QAbstractButton::clicked, [&clicks, b] { ++clicks[b->text().toStdString()]; });
    int returns = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&returns] { ++returns; });
    const auto window = keywalk::window(pane, {400, 300});

    struct Case {
        QWidget* focus;
        int key;
        Qt::KeyboardModifiers mods;
        int clicked; // clicks of the focused button, or runs of the action, or fields' returns
    };
    const Case cases[] = {
        {push, Qt::Key_Return, Qt::NoModifier, 1},
        {push, Qt::Key_Enter, Qt::KeypadModifier, 1},
        {push, Qt::Key_Space, Qt::NoModifier, 1}, // as it always did
        {push, Qt::Key_Return, Qt::ShiftModifier, 0},
        {push, Qt::Key_Return, Qt::ControlModifier, 0},
        {action->button(), Qt::Key_Enter, Qt::KeypadModifier, 1},
        {tool, Qt::Key_Return, Qt::NoModifier, 1},
        {check, Qt::Key_Return, Qt::NoModifier, 0},
        {field, Qt::Key_Return, Qt::NoModifier, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(keywalk::nameOf(c.focus).toStdString() + " key " + std::to_string(c.key));
        clicks.clear();
        parked.works.clear();
        returns = 0;
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.focus->hasFocus());
        keywalk::press(c.key, c.mods);
        const int acted = c.focus == action->button() ? int(parked.works.size())
                          : c.focus == field             ? returns
                                                         : clicks[keywalk::nameOf(c.focus).toStdString()];
        EXPECT_EQ(acted, c.clicked);
        EXPECT_FALSE(check->isChecked());
        for (auto& finish : parked.works) finish(ActionOutcome::done());
        for (auto& wake : parked.sleeps) wake();
        parked.sleeps.clear();
    }

    // In a dialog Return stays the dialog's: an auto-default button clicks itself once, another leaves
    // it to the default button.
    QDialog dialog;
    auto* dv = new QVBoxLayout(&dialog);
    auto* own = new QPushButton(QStringLiteral("Own"));
    auto* other = new QPushButton(QStringLiteral("Other"));
    auto* done = new QPushButton(QStringLiteral("Done"));
    other->setAutoDefault(false);
    done->setDefault(true);
    for (auto* b : {own, other, done}) {
        dv->addWidget(b);
        QObject::connect(b, &QAbstractButton::clicked, [&clicks, b] { ++clicks[b->text().toStdString()]; });
    }
    QObject::connect(done, &QPushButton::clicked, &dialog, [&dialog] { dialog.hide(); });
    struct DialogCase {
        QPushButton* focus;
        std::map<std::string, int> clicked;
    };
    const DialogCase inDialog[] = {{own, {{"Own", 1}}}, {other, {{"Done", 1}}}};
    for (const auto& c : inDialog) {
        SCOPED_TRACE(c.focus->text().toStdString());
        clicks.clear();
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.focus->hasFocus());
        keywalk::press(Qt::Key_Return);
        EXPECT_EQ(clicks, c.clicked);
    }
}
