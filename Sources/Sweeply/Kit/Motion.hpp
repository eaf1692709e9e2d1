#pragma once
// List and row motion: rows fade in from 8 px above their place and fade out shrinking to 97 %,
// with the list spring's timing; under reduce motion both happen at once.
#include <functional>

class QWidget;

namespace sweeply {

namespace Motion {
// The list spring (response 0.25 s, damping 0.85) as a duration; 0 when reduce motion is on.
int listMs(bool reduceMotion);
constexpr double insertLift = 8;     // px above its place an inserted row starts
constexpr double removeScale = 0.97; // size a removed row shrinks to

// Call once the row has its place in the layout.
void rowIn(QWidget* row);
// `done` runs when the row has faded out (at once under reduce motion); the caller then removes it.
void rowOut(QWidget* row, std::function<void()> done);
} // namespace Motion

} // namespace sweeply
