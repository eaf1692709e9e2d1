#pragma once
// What the tray popover reads of the speed tester: the fresh result and the month's budget, each
// observed by name ("fresh", "budget").
#include <memory>
#include <optional>

#include "Base/Observers.hpp"
#include "Network/SpeedTest.hpp"

namespace sweeply {

class SpeedSource {
  public:
    virtual ~SpeedSource() = default;
    // The newest result when it is younger than 24 hours.
    virtual std::optional<SpeedResult> fresh() const = 0;
    virtual SpeedBudget budget() const = 0;
    virtual Observers& observers() = 0;
};

class SpeedTester;
// The app's speed tester as the popover reads it.
std::shared_ptr<SpeedSource> speedSource(std::shared_ptr<SpeedTester>);

} // namespace sweeply
