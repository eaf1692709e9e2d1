#pragma once
// The Network pane's traffic chart, built as the module sweeply-rate-chart.so so that Qt Charts is
// loaded only once the chart is first shown. The app and the module both include this header.
#include <QColor>
#include <QFont>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace sweeply {

inline constexpr char rateChartModule[] = "sweeply-rate-chart.so";
inline constexpr char rateChartEntry[] = "sweeply_rate_chart";

// The chart's colours and the font of the hovered point's figures; the module has no theme of its own.
struct RateChartLook {
    QColor down, up;                  // the two lines
    QColor hoverLine;                 // the line through the hovered point
    QColor boxLine, boxFill, boxText; // the box of its figures
    QFont font;
};

struct RateChartPoint {
    double down = 0;
    double up = 0;
};

struct RateChartApi {
    // A chart `capacity` points wide with no axes, transparent to the mouse. `look` is asked each time
    // the lines are set and each time the hovered point is drawn, so a change of scheme shows.
    QWidget* (*make)(std::size_t capacity, std::function<RateChartLook()> look);
    // The points, oldest first, scaled to the highest value. `chart` is one that `make` returned.
    void (*set)(QWidget* chart, const std::vector<RateChartPoint>& points);
    // The hovered point's line and its figures drawn over the chart; none clears them.
    void (*setHover)(QWidget* chart, std::optional<std::size_t> index, const QString& text);
};

} // namespace sweeply
