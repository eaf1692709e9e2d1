#pragma once
#include <set>
#include <string>
#include <vector>

#include "Model/Activity.hpp"
#include "Model/Config.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply::Planner {

// The browsers whose tabs and windows the idle rules handle.
const std::set<std::string>& browsers();

// What the next run would do by itself: the nine idle rules over one sample, its idle clocks and
// the settings. Pure; an item with any input missing simply gets no action.
std::vector<Action> plan(const Snapshot&, const Activity&, const Config&);

} // namespace sweeply::Planner
