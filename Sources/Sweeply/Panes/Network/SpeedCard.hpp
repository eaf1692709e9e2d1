#pragma once
// The speed test at the bottom of the Network overview: data cost, Run test, the newest figures,
// the last day's chart with a hover read-out, and the scheduler's last skip or failure.
#include <memory>

class QWidget;

namespace sweeply {

struct PaneContext;
class SpeedTester;

// The card, wrapped in the kit's card container; it follows the tester by itself.
QWidget* makeSpeedCard(const PaneContext&, std::shared_ptr<SpeedTester>);

} // namespace sweeply
