#include <gtest/gtest.h>

#include "Base/MainQueue.hpp"
#include "Engine/Engine.hpp"
#include "Shared/TempDir.hpp"
#include "Shell/EngineStatus.hpp"

using namespace sweeply;

// Started as root Sweeply never acts; the dashboard's first line says so and why it only records.
TEST(EngineStatus, asRootTheFirstLineSaysRunsOnlyRecord) {
    struct Case {
        std::optional<std::uint32_t> uid;
        bool rootLine;
    };
    const Case cases[] = {{0, true}, {1000, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto engine =
            Engine::create(Store{dir.path}, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(),
                           nullptr, std::make_shared<ManualQueue>(), c.uid);
        const auto text = engineStatusText(*engine);
        EXPECT_EQ(text.startsWith(QStringLiteral("Running as root: runs only record what they would do.")),
                  c.rootLine)
            << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("root")), c.rootLine ? 1 : 0);
    }
}
