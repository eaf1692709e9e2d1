#include "Model/ProtectedSummary.hpp"

#include <algorithm>
#include <map>

#include "Model/Allowlist.hpp"
#include "Model/SessionProcesses.hpp"
#include "Model/Guards.hpp"

namespace sweeply::ProtectedSummary {

namespace {

std::optional<ProtectedRow::Kind> kindOf(const std::string& reason) {
    using K = ProtectedRow::Kind;
    if (reason == "other user") return K::otherUsers;
    if (reason == "system") return K::system;
    if (reason == "protected" || SessionProcesses::isReason(reason)) return K::core;
    if (reason.starts_with("helper of ")) return K::helpers;
    if (reason == "in use") return K::inUse;
    if (reason == "unknown path") return K::unknown;
    return std::nullopt;
}

} // namespace

bool isHelper(const Proc& p, const Snapshot& s) {
    const auto reason = Guards::block(p, s, Allowlist{}, false);
    return reason && kindOf(*reason) == ProtectedRow::Kind::helpers;
}

std::vector<ProtectedRow> rows(const Snapshot& s) {
    const Allowlist nothing;
    std::map<ProtectedRow::Kind, std::vector<const Proc*>> filed;
    for (const auto& p : s.procs)
        if (const auto reason = Guards::block(p, s, nothing, false))
            if (const auto kind = kindOf(*reason)) filed[*kind].push_back(&p);

    std::vector<ProtectedRow> out;
    for (const auto kind : ProtectedRow::allCases) {
        auto procs = filed[kind];
        const bool alwaysShown = kind == ProtectedRow::Kind::core || kind == ProtectedRow::Kind::inUse;
        if (procs.empty() && !alwaysShown) continue;
        std::stable_sort(procs.begin(), procs.end(), [](auto* a, auto* b) { return a->rss > b->rss; });
        ProtectedRow row{kind, static_cast<std::int64_t>(procs.size()), {}};
        for (auto* p : procs) {
            if (row.examples.size() == 3) break;
            if (std::find(row.examples.begin(), row.examples.end(), p->name) == row.examples.end())
                row.examples.push_back(p->name);
        }
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace sweeply::ProtectedSummary
