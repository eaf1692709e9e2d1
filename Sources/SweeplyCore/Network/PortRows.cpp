#include "Network/PortRows.hpp"

#include <QString>

#include "Network/ProjectRoot.hpp"

namespace sweeply {

namespace {

bool trimmable(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedQuery(std::string_view query) {
    const QString q = QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size()));
    qsizetype b = 0, e = q.size();
    while (b < e && trimmable(q[b])) ++b;
    while (e > b && trimmable(q[e - 1])) --e;
    return q.mid(b, e - b);
}

} // namespace

std::size_t PortRow::hash() const {
    return hashFields(port, pid, name, path, folder, project, exposed, connections, idle, kind, stopsAt);
}

std::string PortRow::id() const {
    return std::to_string(pid) + ":" + std::to_string(port);
}

std::string PortRow::status(const std::function<std::string(Date)>& time) const {
    if (stopsAt) return "Stops at " + time(*stopsAt);
    switch (kind) {
    case Kind::dev:
        return "In use";
    case Kind::kept:
        return "Kept \u00B7 allowlist";
    case Kind::app:
        return "App";
    case Kind::system:
        return "macOS";
    case Kind::other:
        return "Other user";
    }
    return "";
}

bool matches(PortFilter filter, const PortRow& row) {
    switch (filter) {
    case PortFilter::all:
        return true;
    case PortFilter::dev:
        return row.kind == PortRow::Kind::dev;
    case PortFilter::idle:
        return row.kind == PortRow::Kind::dev && row.stopsAt.has_value();
    case PortFilter::network:
        return row.exposed;
    }
    return false;
}

std::optional<std::string> PortRows::projectKey(const Proc& proc) {
    if (proc.cwd && *proc.cwd != "/") return *proc.cwd;
    if (!proc.path.empty()) return ProjectRoot::deletingLastComponent(proc.path);
    return std::nullopt;
}

std::vector<PortRow> PortRows::search(const std::vector<PortRow>& rows, std::string_view query) {
    const QString q = trimmedQuery(query);
    if (q.isEmpty()) return rows;
    std::vector<PortRow> out;
    for (const auto& r : rows) {
        const std::string text = std::to_string(r.port) + " " + r.name + " " + r.project.value_or("") + " " +
                                 r.folder.value_or("");
        if (QString::fromStdString(text).contains(q, Qt::CaseInsensitive)) out.push_back(r);
    }
    return out;
}

} // namespace sweeply
