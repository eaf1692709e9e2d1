// The speed card and the speed-test settings section with fixture results.
#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "Base/Json.hpp" // the fixtures save documents through the store
#include "Engine/Engine.hpp"
#include "Panes/Network/SpeedCard.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Settings/SpeedTestSection.hpp"
#include "Screens.hpp"
#include "Speed/SpeedTester.hpp"

using namespace sweeply;
using namespace std::chrono_literals;
using screens::AddScreen;

namespace {

struct Fixture {
    PaneContext context;
    std::shared_ptr<SpeedTester> speed;
};

// A tester over its own data folder holding the given results and budget; it never measures.
Fixture fixture(const std::vector<SpeedResult>& results, SpeedBudget budget, std::int64_t budgetGB,
                std::optional<std::string> failure) {
    static QTemporaryDir dirs;
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("speed" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    const Store store{dir};
    const Date now = currentDate();
    for (const auto& r : results) appendSpeed(store, r, now);
    store.save(budget, std::string(SpeedBudget::file));
    auto queue = std::make_shared<ManualQueue>();
    Fixture f;
    f.context.engine = Engine::create(store, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(),
                                      nullptr, queue);
    Config c = f.context.engine->config();
    c.speedTestBudgetGB = budgetGB;
    f.context.engine->update(c);
    f.speed = SpeedTester::make(store, queue,
                                {.measure = [failure](bool) -> SpeedTest::Outcome {
                                     return SpeedTest::Failed{failure.value_or("no server"), 0};
                                 },
                                 .lineRate = [] { return std::nullopt; },
                                 .background = [](std::function<void()> work) { work(); }});
    if (failure) {
        f.speed->test(false);
        queue->drain();
    }
    return f;
}

QWidget* framed(QWidget* content, int width) {
    auto* frame = new QWidget;
    frame->setFixedWidth(width);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(16, 16, 16, 16);
    v->addWidget(content);
    v->addStretch(1);
    return frame;
}

std::vector<SpeedResult> day() {
    const Date now = currentDate();
    std::vector<SpeedResult> out;
    const double downs[] = {182e6, 240e6, 96e6, 310e6, 275e6, 205e6};
    for (int i = 0; i < 6; ++i)
        out.push_back({.at = now - std::chrono::hours(21 - 4 * i),
                       .down = downs[i],
                       .up = downs[i] / 6,
                       .latency = 11.0 + i,
                       .loadedLatency = 38.0 + 4 * i,
                       .bytes = i == 5 ? 1'480'000'000 : 310'000'000,
                       .interface = "wlan0",
                       .auto_ = i != 5});
    return out;
}

const AddScreen card("speed-card", [] {
    static auto f = fixture(day(), {}, 200, std::nullopt);
    return framed(makeSpeedCard(f.context, f.speed), 720);
});
// The pointer over the chart, near the fourth result: the rule and the read-out.
const AddScreen cardHover("speed-card-hover", [] {
    static auto f = fixture(day(), {}, 200, std::nullopt);
    auto* frame = framed(makeSpeedCard(f.context, f.speed), 720);
    QTimer::singleShot(0, frame, [frame] {
        for (auto* chart : frame->findChildren<QWidget*>()) {
            if (chart->accessibleName() != "Download and upload speed over the last 24 hours") continue;
            // The plot spans the chart less its axis labels; the fourth result is 9 hours old.
            const double plotWidth = chart->width() - 68;
            const QPointF at(plotWidth * (1 - 9.0 / 24), chart->height() / 2.0);
            QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(chart, &move);
        }
    });
    return frame;
});
const AddScreen cardEmpty("speed-card-not-tested", [] {
    static auto f = fixture({}, {}, 200, "offline");
    return framed(makeSpeedCard(f.context, f.speed), 720);
});
const AddScreen section("speed-test-section", [] {
    static auto f = fixture({}, {.month = SpeedBudget::monthOf(currentDate(), Calendar::system()), .bytes = 1'260'000'000},
                            7, std::nullopt);
    return framed(makeSpeedTestSection(f.context, f.speed), 560);
});

} // namespace
