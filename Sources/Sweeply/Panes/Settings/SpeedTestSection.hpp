#pragma once
// The automatic speed test's settings: on or off, the monthly data budget and this month's usage.
#include <memory>

class QWidget;

namespace sweeply {

struct PaneContext;
class SpeedTester;

// Changes go to the engine's settings as a whole copy; the usage line follows the tester's budget.
QWidget* makeSpeedTestSection(const PaneContext&, std::shared_ptr<SpeedTester>);

} // namespace sweeply
