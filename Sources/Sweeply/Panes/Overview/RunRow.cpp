#include "Panes/Overview/RunRow.hpp"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdint>

#include "Model/Format.hpp"

namespace sweeply {

namespace {

struct Phrase {
    ActionKind kind;
    const char* present;
    const char* past;
    const char* one;
    const char* many;
};

constexpr std::array phraseTable{
    Phrase{ActionKind::quitApp, "quit", "quit", "app", "apps"},
    Phrase{ActionKind::closeWindow, "close", "closed", "window", "windows"},
    Phrase{ActionKind::closeBrowserWindow, "close", "closed", "browser window", "browser windows"},
    Phrase{ActionKind::closeTab, "close", "closed", "tab", "tabs"},
    Phrase{ActionKind::stopProcess, "stop", "stopped", "process", "processes"},
    Phrase{ActionKind::cleanDisk, "clean", "cleaned", "disk item", "disk items"},
};

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string joined(const std::vector<std::string>& items, const std::string& by) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += by;
        out += items[i];
    }
    return out;
}

// Stopping a process and deleting files outright cannot be reversed; a Trash move can.
bool irreversible(const Action& a) {
    return a.kind == ActionKind::stopProcess || (a.disk && !a.disk->trash);
}

} // namespace

std::vector<std::string> RunRow::phrases(const std::vector<ActionResult>& results, bool past) {
    std::vector<std::string> out;
    for (const auto& p : phraseTable) {
        std::size_t n = 0;
        for (const auto& r : results) {
            if (r.action.kind == p.kind) ++n;
            // A stopped terminal session closes its emulator's windows too.
            if (p.kind == ActionKind::closeWindow && r.action.closesWindows) n += r.action.closesWindows->size();
        }
        if (n == 0) continue;
        out.push_back(std::string(past ? p.past : p.present) + " " + std::to_string(n) + " " +
                      (n == 1 ? p.one : p.many));
    }
    return out;
}

std::string RunRow::summary(const RunRecord& run, bool heldWaits) {
    switch (run.mode) {
    case RunMode::live: {
        if (run.actions.empty()) return "Nothing to clean";
        std::size_t done = 0, need = 0, skipped = 0;
        for (const auto& r : run.actions) {
            if (r.done())
                ++done;
            else if (r.needsAttention())
                ++need;
            else if (startsWith(r.result, "skipped"))
                ++skipped;
        }
        std::string text = std::to_string(done) + " done";
        if (need > 0) text += ", " + std::to_string(need) + " need you";
        if (skipped > 0) text += ", " + std::to_string(skipped) + " skipped";
        return text;
    }
    case RunMode::learning:
        if (run.actions.empty()) return "Nothing to clean";
        return "Would " + joined(phrases(run.actions, false), ", ");
    case RunMode::cancelled:
        return "Cancelled by you";
    case RunMode::paused:
        return "Paused";
    case RunMode::held:
        if (!heldWaits) return "Held: " + std::to_string(run.actions.size()) + " " +
                               (run.actions.size() == 1 ? "item" : "items") + " waited for Confirm";
        return "Held: " + std::to_string(run.actions.size()) + " " +
               (run.actions.size() == 1 ? "item waits" : "items wait") + " for Confirm";
    }
    return {};
}

std::string RunRow::shownOutcome(const std::string& text) {
    // Line breaks and tabs become spaces; terminal escape sequences (ESC, "[", parameters, a final
    // letter) and other control characters go.
    static const QRegularExpression breaks(QStringLiteral(R"([\t\n\r\v\f])"));
    static const QRegularExpression escapes(QStringLiteral(R"(\x{1B}\[[0-9;?]*[@-~]|\x{1B}.?|[\x{00}-\x{1F}\x{7F}])"));
    // "<tool>: exit 1 <output>" and "<tool>: ran past 5 min — <output>": the tool's words stay out.
    static const QRegularExpression toolOutput(
        QStringLiteral(R"(^((?:failed: |skipped: )?[^;:]{1,80}: (?:exit -?\d+|ran past 5 min))\s.*$)"));
    QString clean = QString::fromStdString(text);
    clean.replace(breaks, QStringLiteral(" "));
    clean.remove(escapes);
    QStringList shown;
    for (const QString& part : clean.split(QStringLiteral("; "))) {
        const auto m = toolOutput.match(part);
        shown << (m.hasMatch() ? m.captured(1) : part);
    }
    return shown.join(QStringLiteral("; ")).toStdString();
}

std::string RunRow::noteLine(const std::string& note) {
    static const QRegularExpression toolSaid(
        QStringLiteral(R"(^([A-Za-z0-9._+-]{1,80}): (?!exit -?\d+$|ran past 5 min$|did not start$).*$)"));
    QStringList shown;
    for (const QString& part : QString::fromStdString(shownOutcome(note)).split(QStringLiteral("; "))) {
        const auto m = toolSaid.match(part);
        shown << (m.hasMatch() && m.captured(1) != QLatin1String("first") ? m.captured(1) + QStringLiteral(": finished")
                                                                           : part);
    }
    return shown.join(QStringLiteral("; ")).toStdString();
}

std::string RunRow::reasonText(const ActionResult& r) {
    const auto& a = r.action;
    if (a.kind != ActionKind::cleanDisk || !a.disk || !r.done()) return a.reason;
    // A done cleanup's job holds what it measured; the reason still ends in the planned size.
    static const QRegularExpression plannedSize(
        QStringLiteral("(^| \u00b7 )\\d+(\\.\\d+)? (bytes?|KB|MB|GB|TB|PB|EB)$"));
    QString reason = QString::fromStdString(a.reason);
    const auto m = plannedSize.match(reason);
    if (m.hasMatch()) reason.truncate(m.capturedStart(0));
    const QString freed =
        QStringLiteral("freed ") +
        QString::fromStdString(Format::byteCount(std::max<std::int64_t>(a.disk->bytes, 0), Format::ByteCountStyle::file));
    return (reason.isEmpty() ? freed : reason + QStringLiteral(" \u00b7 ") + freed).toStdString();
}

std::optional<std::string> RunRow::resultText(const ActionResult& r, RunMode mode) {
    if (mode != RunMode::live) return std::nullopt;
    // The first character, not the first byte: outcome texts may carry tool output.
    QString text = QString::fromStdString(shownOutcome(r.result));
    if (!text.isEmpty()) {
        const int head = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
        text = text.left(head).toUpper() + text.mid(head);
    }
    std::string out = text.toStdString();
    if (r.done() && irreversible(r.action)) out += " · cannot be undone";
    return out;
}

std::string RunRow::modeTitle(RunMode mode) {
    std::string raw(toRaw(mode));
    if (!raw.empty()) raw[0] = char(raw[0] - 'a' + 'A');
    return raw;
}

const RunRecord* RunRow::latestRun(const std::vector<RunRecord>& runs) {
    for (const auto& run : runs) {
        const bool pickedFiles =
            !run.actions.empty() &&
            std::all_of(run.actions.begin(), run.actions.end(),
                        [](const ActionResult& r) { return r.action.disk && !r.action.disk->rule; });
        if (!pickedFiles) return &run;
    }
    return nullptr;
}

} // namespace sweeply
