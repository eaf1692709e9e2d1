// The pure half of the picker sheet: what it adds and which rows it shows.
#include "Kit/PickerSheet.hpp"
#include "Model/Allowlist.hpp"

namespace sweeply {

std::vector<std::string> PickerSheet::values(const std::set<std::string>& picked, const std::string& typed,
                                             bool typing) {
    // std::string compares bytes, and UTF-8 byte order is code-point order.
    std::vector<std::string> out(picked.begin(), picked.end());
    if (!typing) return out;
    const auto host = Allowlist::siteHost(typed);
    if (host && !Allowlist::siteProblem(*host) && !picked.contains(*host)) out.push_back(*host);
    return out;
}

std::vector<AllowCandidate> PickerSheet::filtered(const std::optional<std::vector<AllowCandidate>>& rows,
                                                  const QString& query) {
    if (!rows) return {};
    if (query.isEmpty()) return *rows;
    std::vector<AllowCandidate> out;
    for (const auto& r : *rows)
        if (QString::fromStdString(r.title).contains(query, Qt::CaseInsensitive) ||
            QString::fromStdString(r.note).contains(query, Qt::CaseInsensitive))
            out.push_back(r);
    return out;
}

QString PickerSheet::addTitle(std::size_t count) {
    return count == 0 ? QStringLiteral("Add") : QStringLiteral("Add %1").arg(count);
}

} // namespace sweeply
