#include <gtest/gtest.h>

#include <QObject>
#include <memory>

#include "Kit/Coalesce.hpp"
#include "KitApp.hpp"

using namespace sweeply;

namespace {
void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}
} // namespace

TEST(Coalesce, manyAsksRunOnceOnTheNextPassAndRunMayAskAgain) {
    test::kitApp();
    QObject owner;
    int runs = 0;
    Coalesce later(&owner, [&] { ++runs; });
    later.schedule();
    later.schedule();
    later.schedule();
    EXPECT_EQ(runs, 0) << "never inside the caller";
    EXPECT_TRUE(later.pending());
    drain();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(later.pending());

    // Asking from inside the run is a new ask, not swallowed by the one being answered.
    Coalesce again(&owner, [&] {
        if (++runs < 3) again.schedule();
    });
    again.schedule();
    drain();
    EXPECT_EQ(runs, 3);
}

TEST(Coalesce, cancelDropsTheWaitingCallButNotALaterAsk) {
    test::kitApp();
    QObject owner;
    int runs = 0;
    Coalesce later(&owner, [&] { ++runs; });
    later.schedule();
    later.cancel();
    EXPECT_FALSE(later.pending());
    drain();
    EXPECT_EQ(runs, 0);

    // Two calls are in flight after this; still one run.
    later.schedule();
    later.cancel();
    later.schedule();
    drain();
    EXPECT_EQ(runs, 1);
}

TEST(Coalesce, nothingRunsOnceTheOwnerOrTheHelperIsGone) {
    test::kitApp();
    int runs = 0;
    {
        auto owner = std::make_unique<QObject>();
        Coalesce later(owner.get(), [&] { ++runs; });
        later.schedule();
        owner.reset();
        drain();
    }
    QObject owner;
    auto later = std::make_unique<Coalesce>(&owner, [&] { ++runs; });
    later->schedule();
    later.reset();
    drain();
    EXPECT_EQ(runs, 0);
}
