#pragma once
// Top usage: per-process CPU time and memory measured from procfs, folded into one row per app and per
// other group of the user's processes, and the texts of the card that shows the heaviest of them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Records/Snapshot.hpp"

namespace sweeply {

class SerialQueue;

struct ProcUsage {
    double cpu = 0;           // user + system seconds since the process started
    std::uint64_t memory = 0; // resident bytes, where the sample read no proportional size; 0 when unreadable
    bool operator==(const ProcUsage&) const = default;
};
using UsageMeasure = std::unordered_map<std::int32_t, ProcUsage>;

struct TopUsageRow {
    std::string id;
    std::string name;
    std::optional<std::string> path;
    std::int32_t pid = 0;
    bool isApp = false;
    std::optional<double> cpu; // cores over the last interval; absent without a previous measurement
    // Proportional set sizes: what the processes share is counted once. A process whose proportional size
    // cannot be read adds its resident size, which counts shared pages in full, and marks the row.
    std::uint64_t memory = 0;
    bool resident = false;
    bool operator==(const TopUsageRow&) const = default;
};

// Measures processes from a procfs root; each measurement runs on the reader's own serial thread, so two
// never overlap.
class TopUsageReader {
  public:
    struct Source {
        std::string procRoot = "/proc";
        std::uint32_t uid = 0;
        double ticksPerSecond = 100;
        std::uint64_t pageSize = 4096;
    };
    // This machine's /proc, the user this process runs as.
    static Source live();
    // The app's one reader of the live source: the Top usage card and the Processes pane take turns on
    // its thread.
    static std::shared_ptr<TopUsageReader> shared();

    explicit TopUsageReader(Source = live());
    ~TopUsageReader();

    // One measurement of the given processes (the user's, as the sampler listed them), synchronously,
    // from their stat files alone. A process that is gone or unreadable has no entry.
    UsageMeasure measure(const std::vector<std::int32_t>& pids) const;
    // Measures on the reader's thread and hands the result to `done` there.
    void read(std::vector<std::int32_t> pids, std::function<void(UsageMeasure)> done);

  private:
    Source source_;
    std::unique_ptr<SerialQueue> queue_;
};

namespace TopUsage {
// A row without figures, and the processes whose figures make it.
struct Group {
    TopUsageRow row;
    std::vector<std::int32_t> pids;
    // Each process's proportional size as the sample read it, in the order of `pids`; absent where it
    // could not be read, and the measured resident size stands in.
    std::vector<std::optional<std::uint64_t>> pss;
};
// App groups (regular apps, in app-group order), then the user's other process groups. They change only
// with the sample, while the shown rows are read again every few seconds: the card keeps them.
std::vector<Group> groups(const Snapshot&);
// App rows (regular apps, in app-group order), then rows for the user's other process groups.
std::vector<TopUsageRow> rows(const Snapshot&, const UsageMeasure& now, const UsageMeasure* before, double gap);
std::vector<TopUsageRow> rows(const std::vector<Group>&, const UsageMeasure& now, const UsageMeasure* before,
                              double gap);
// The sampler's own reading of the user's processes, as a measurement.
UsageMeasure measured(const Snapshot&);
// The user's processes, and those that make up the given rows.
std::vector<std::int32_t> usersPids(const Snapshot&);
std::vector<std::int32_t> pidsOf(const Snapshot&, const std::vector<TopUsageRow>&);
std::vector<std::int32_t> pidsOf(const std::vector<Group>&, const std::vector<TopUsageRow>&);
// Per process read both times: the share of one core it used between the readings, `gap` seconds apart.
std::unordered_map<std::int32_t, double> rates(const UsageMeasure& before, const UsageMeasure& now, double gap);
std::vector<TopUsageRow> topCPU(const std::vector<TopUsageRow>&, std::size_t count);
// The same ranked by the figure a row shows (whole percent): among rows that show the same figure, those
// of `shown` (the rows on screen) keep their places ahead of the rest, so that idle processes showing
// "0%" do not trade places, and rows, on every reading.
std::vector<TopUsageRow> topCPU(const std::vector<TopUsageRow>&, std::size_t count,
                                const std::vector<TopUsageRow>& shown);
std::vector<TopUsageRow> topMemory(const std::vector<TopUsageRow>&, std::size_t count);
} // namespace TopUsage

namespace TopUsageCardText {
enum class Column { cpu, memory };
std::string pressureWord(std::optional<std::int64_t> pressure);
std::string columnTitle(Column);
// What the column's figures are, for its title's tooltip; empty where the title says it all.
std::string columnHelp(Column);
std::optional<std::string> chip(const TopUsageRow&, Column, double cores, std::uint64_t memTotal);
std::string valueText(const TopUsageRow&, Column);
std::string label(const TopUsageRow&, Column, const std::optional<std::string>& chip);
// The length the bars are measured against.
double scale(const std::vector<TopUsageRow>& top, Column, double cores);
double fraction(const TopUsageRow&, Column, double scale);
} // namespace TopUsageCardText

// The card's refresh rule: rows hold still under the pointer once they show CPU figures, unless a quit
// asked for one refresh; the gap between measurements is taken on the monotonic clock. The last reading
// outlives the card's time off screen, so rows measured on coming back show CPU at once; one older than
// `baseAge` is too stale to average over and gives no CPU figures. A full reading (the sampler's, or all
// of the user's processes) ranks every row; between two, only the shown rows' processes are read again.
struct TopUsageRefresh {
    using Clock = std::chrono::steady_clock;
    // Longer than the sampler's minute, so that one sample is the base for the next.
    static constexpr std::chrono::seconds baseAge{90};
    std::vector<TopUsageRow> rows;
    bool pointerInside = false;
    bool refreshOnce = false;
    std::optional<std::pair<Clock::time_point, UsageMeasure>> last;  // the last full reading
    std::optional<std::pair<Clock::time_point, UsageMeasure>> shown; // the last reading of shown rows since

    // A full reading. True when the rows were rebuilt.
    bool apply(const std::optional<Snapshot>&, UsageMeasure now, Clock::time_point at);
    // The same, with the sample's groups (null without a sample).
    bool apply(const std::vector<TopUsage::Group>*, UsageMeasure now, Clock::time_point at);
    // A reading of the shown rows' processes only: those rows take new figures, the others keep theirs.
    // True when a row changed.
    bool applyShown(const std::optional<Snapshot>&, UsageMeasure now, Clock::time_point at);
    bool applyShown(const std::vector<TopUsage::Group>*, UsageMeasure now, Clock::time_point at);
    // Whether a reading at `at` has no recent base; the card then takes one first, a moment earlier,
    // so that its first rows carry CPU figures and sort by them.
    bool needsBase(Clock::time_point at) const { return !last || at - last->first > baseAge; }
    void setBase(UsageMeasure m, Clock::time_point at) { last.emplace(at, std::move(m)); }
    // Drops the rows of processes the sample no longer lists (a run stopped them); true when any went.
    bool prune(const Snapshot&);
};

} // namespace sweeply
