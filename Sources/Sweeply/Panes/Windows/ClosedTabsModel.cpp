#include "Panes/Windows/ClosedTabsModel.hpp"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <map>

#include "Kit/Selection.hpp"
#include "Panes/Windows/BrowserTabsModel.hpp"
#include "Panes/Windows/ReopenTabs.hpp"

namespace sweeply::ClosedTabsSection {

std::vector<ClosedTab> shown(const std::vector<ClosedTab>& log) {
    if (log.size() <= shownLimit) return log;
    return {log.begin(), log.begin() + std::ptrdiff_t(shownLimit)};
}

std::vector<ClosedRow> rows(const std::vector<ClosedTab>& list) {
    std::map<std::string, int> counts;
    for (const auto& t : list)
        if (t.group) ++counts[*t.group];
    std::vector<ClosedRow> out;
    std::unordered_set<std::string> emitted;
    for (const auto& t : list) {
        if (!t.group || counts[*t.group] < 2) {
            out.push_back({{}, {t}});
            continue;
        }
        if (!emitted.insert(*t.group).second) continue;
        ClosedRow row{*t.group, {}};
        // The list is newest first; a window's tabs read in the order they were logged.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->group == t.group) row.tabs.push_back(*it);
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<std::string> order(const std::vector<ClosedRow>& rows, const std::unordered_set<std::string>& expanded) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (r.window() && !expanded.contains(r.group)) continue;
        for (const auto& t : r.tabs) out.push_back(t.id);
    }
    return out;
}

std::vector<ClosedTab> picks(const std::vector<ClosedTab>& shown, const std::unordered_set<std::string>& picked) {
    std::vector<ClosedTab> out;
    for (const auto& t : shown)
        if (picked.contains(t.id) && BrowserTabsSection::webURL(t)) out.push_back(t);
    return out;
}

std::string source(const ClosedTab& tab) {
    std::string text = BrowserTabsSection::displayName(tab.browser);
    if (BrowserTabsSection::profileBrowsers().contains(tab.browser))
        text += " · " + (tab.profile ? tab.profile->name : std::string("profile unknown"));
    return text;
}

QString timeText(const ClosedTab& tab) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tab.at.time_since_epoch()).count();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    // The C locale writes seconds and no month names; it stands for no choice, so American English it is.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // The abbreviated date style: the locale's long date without the weekday and with a short month
    // name ("Dec 14, 2026", "14. Dez. 2026").
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(when.date(), format.trimmed()) + QStringLiteral(", ") +
           locale.toString(when.time(), QLocale::ShortFormat);
}

std::optional<std::string> overflowText(std::size_t total) {
    if (total <= shownLimit) return std::nullopt;
    return "Showing the newest 300 of " + std::to_string(total) + ".";
}

namespace {
std::string count(const ClosedRow& row) { return plural(std::int64_t(row.tabs.size()), "tab"); }
} // namespace

std::string windowTitle(const ClosedRow& row) { return source(row.tabs.front()) + " · " + count(row); }

QString windowPickLabel(const ClosedRow& row) {
    return QString::fromStdString("Select the " + count(row) + " of the " + source(row.tabs.front()) +
                                  " window closed ") +
           timeText(row.tabs.front());
}

QString disclosureLabel(const ClosedRow& row, bool open) {
    return QString::fromStdString(std::string(open ? "Hide" : "Show") + " the tabs of the " +
                                  source(row.tabs.front()) + " window closed ") +
           timeText(row.tabs.front());
}

} // namespace sweeply::ClosedTabsSection
