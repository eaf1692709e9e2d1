#include "Panes/Settings/SpeedTestTexts.hpp"

#include "Model/Config.hpp"

#include <QLocale>

#include <algorithm>
#include <cstdio>

namespace sweeply::SpeedTestTexts {

std::vector<std::int64_t> choices(std::int64_t current) {
    auto list = Config::speedBudgetChoices();
    list.push_back(current);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::string choiceText(std::int64_t gigabytes) {
    return std::to_string(gigabytes) + " GB";
}

std::string usage(const SpeedBudget& budget, std::int64_t budgetGB, Date now, const Calendar& calendar) {
    char used[32];
    std::snprintf(used, sizeof used, "%.1f", double(budget.used(now, calendar)) / 1e9);
    const auto month = QLocale::system().monthName(calendar.local(now).month, QLocale::LongFormat).toStdString();
    return "Speed tests used " + std::string(used) + " of " + std::to_string(budgetGB) + " GB in " + month +
           ". Run test counts too but is never blocked.";
}

} // namespace sweeply::SpeedTestTexts
