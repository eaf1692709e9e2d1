#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include "Engine/Engine.hpp"
#include "KitApp.hpp"
#include "PrivateBus.hpp"
#include "Kit/ActionButton.hpp"
#include "Panes/Network/SpeedCard.hpp"
#include "Panes/Network/SpeedCardTexts.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Settings/SpeedTestSection.hpp"
#include "Shared/TempDir.hpp"
#include "Speed/SpeedTester.hpp"

using namespace sweeply;

namespace {

struct SpeedWidgets {
    TempDir dir;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    PaneContext context;
    std::shared_ptr<SpeedTester> speed;
    std::vector<std::function<void()>> running; // measurements not yet finished

    SpeedWidgets() {
        test::kitApp();
        context.engine = Engine::create(Store{dir.path}, currentDate, [] { return Snapshot{}; }, nullptr,
                                        Calendar::system(), nullptr, queue);
        speed = SpeedTester::make(Store{dir.path}, queue,
                                  {.measure = [](bool) -> SpeedTest::Outcome { return SpeedTest::Failed{"offline", 0}; },
                                   .lineRate = [] { return std::nullopt; },
                                   .background = [this](std::function<void()> work) { running.push_back(work); }});
    }
};

QLabel* labelWith(QWidget* root, const QString& text) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

} // namespace

TEST(SpeedCardWidget, runTestWhileTestingIsRefusedAndAFailureShowsTheStatus) {
    SpeedWidgets w;
    std::unique_ptr<QWidget> card(makeSpeedCard(w.context, w.speed));
    card->show();
    ASSERT_NE(labelWith(card.get(), SpeedCardTexts::notTested), nullptr);
    ActionButton* run = nullptr; // no meta-object of its own: found by its C++ type
    for (auto* child : card->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<ActionButton*>(child)) run = b;
    ASSERT_NE(run, nullptr);

    w.speed->test(true); // an automatic test is under way
    ASSERT_TRUE(w.speed->testing());
    run->press();
    EXPECT_EQ(w.running.size(), 1u) << "no second test";

    w.running[0]();
    w.queue->drain();
    EXPECT_FALSE(w.speed->testing());
    auto* status = labelWith(card.get(), "Failed: offline");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisibleTo(card.get()));
    // Not "not tested" above a failure.
    EXPECT_EQ(labelWith(card.get(), SpeedCardTexts::notTested), nullptr);
    auto* empty = labelWith(card.get(), SpeedCardTexts::noResultYet);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisibleTo(card.get()));
}

// The card looks again only while it is shown, and so drops a result once it is a day old.
TEST(SpeedCardWidget, refreshesOnlyWhileShownAndAgesTheNewestResultOut) {
    test::kitApp();
    TempDir dir;
    const Date tested = currentDate();
    Date clock = tested + std::chrono::hours(1);
    appendSpeed(Store{dir.path}, SpeedResult{.at = tested, .down = 90e6, .up = 12e6, .latency = 9, .interface = "wlan0"},
                tested);
    auto queue = std::make_shared<ManualQueue>();
    auto speed = SpeedTester::make(Store{dir.path}, queue, {.now = [&] { return clock; }});
    PaneContext context;
    std::unique_ptr<QWidget> card(makeSpeedCard(context, speed));
    auto* refresh = card->findChild<QTimer*>("speedCardRefresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_FALSE(refresh->isActive()) << "not polling before it is shown";

    card->show();
    EXPECT_TRUE(refresh->isActive());
    auto* notTested = labelWith(card.get(), SpeedCardTexts::notTested);
    ASSERT_NE(notTested, nullptr);
    EXPECT_FALSE(notTested->isVisibleTo(card.get())) << "the result is fresh";

    clock = tested + std::chrono::hours(24);
    refresh->setInterval(5);
    EXPECT_TRUE(test::waitUntil([&] { return notTested->isVisibleTo(card.get()); }));

    card->hide();
    EXPECT_FALSE(refresh->isActive());
    // Shown again, it is current at once rather than a minute later.
    clock = tested + std::chrono::hours(2);
    card->show();
    EXPECT_FALSE(notTested->isVisibleTo(card.get()));
    EXPECT_TRUE(refresh->isActive());
}

TEST(SpeedTestSectionWidget, writesAWholeCopyAndOffersTheStoredBudget) {
    SpeedWidgets w;
    Config c = w.context.engine->config();
    c.speedTestBudgetGB = 7;
    c.scheduleMinutes = 42; // another field the section must not disturb
    w.context.engine->update(c);
    std::unique_ptr<QWidget> section(makeSpeedTestSection(w.context, w.speed));
    auto* budget = section->findChild<QComboBox*>();
    ASSERT_NE(budget, nullptr);
    QStringList items;
    for (int i = 0; i < budget->count(); ++i) items << budget->itemText(i);
    EXPECT_EQ(items, (QStringList{"5 GB", "7 GB", "10 GB", "20 GB", "50 GB", "100 GB", "200 GB"}));
    EXPECT_EQ(budget->currentText(), "7 GB");

    budget->activated(5);
    EXPECT_EQ(w.context.engine->config().speedTestBudgetGB, 100);
    section->findChild<QCheckBox*>()->setChecked(false);
    EXPECT_FALSE(w.context.engine->config().speedTestAuto);
    EXPECT_EQ(w.context.engine->config().scheduleMinutes, 42);
}
