#include "App/MacStatsReader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

#include "App/ProportionalSize.hpp"
#include "Base/AppLayout.hpp"
#include "Base/Text.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "HostStats.hpp"
#include "Kit/SerialQueue.hpp"
#include "linux/FileText.hpp"
#include "linux/ProcFs.hpp"

namespace sweeply {

namespace {

// Read every few seconds while the sidebar shows: a plain read, without a stream and its locale.
std::optional<std::string> readFile(const std::string& path) {
    return procfs::readText(path);
}

std::optional<double> readNumber(const std::string& path) {
    const auto t = readFile(path);
    if (!t) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t->c_str(), &end);
    if (end == t->c_str() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

double bootClock() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::optional<procfs::StatFields> statOf(const std::string& dir) {
    const auto t = readFile(dir + "/stat");
    return t ? procfs::parseStat(*t) : std::nullopt;
}

std::optional<MacStatsReader::Seen> seenIn(const std::optional<procfs::StatFields>& s) {
    if (!s || s->rssPages < 0) return std::nullopt;
    const long page = ::sysconf(_SC_PAGESIZE);
    return MacStatsReader::Seen{std::uint64_t(s->rssPages) * std::uint64_t(page > 0 ? page : 4096), s->startTicks};
}

// utime and stime, in seconds.
double cpuSeconds(const procfs::StatFields& s) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return double(s.utime + s.stime) / double(hz > 0 ? hz : 100);
}

std::optional<std::uint64_t> resident(const std::string& dir) {
    const auto t = readFile(dir + "/status");
    if (!t) return std::nullopt;
    std::istringstream in(*t);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str() + 6, "%llu", &kb) == 1) return std::uint64_t(kb) * 1024;
        return std::nullopt;
    }
    return std::nullopt;
}

// The processes a process started, from each of its threads' lists.
std::vector<std::string> childrenOf(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir + "/task", ec), end; !ec && it != end; it.increment(ec)) {
        const auto t = readFile(it->path().string() + "/children");
        if (!t) continue;
        std::istringstream in(*t);
        for (std::string pid; in >> pid;)
            if (std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
                out.push_back(pid);
    }
    return out;
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

MacStatsSources MacStatsSources::live() {
    return {.helperProgram = AppLayout::companion(ProxyHelperIDs::programName),
            .helperSocket = ProxyHelperIDs::socketPath(std::getenv("XDG_RUNTIME_DIR")).value_or("")};
}

MacStatsReader::MacStatsReader(MacStatsSources src)
    : src_(std::move(src)), host_(makeLinuxHostStats(src_.procRoot)) {
    if (!src_.uptime) src_.uptime = bootClock;
    // The kernel names a process's program by its real path.
    std::error_code ec;
    if (!src_.helperProgram.empty())
        if (auto real = std::filesystem::weakly_canonical(src_.helperProgram, ec); !ec)
            src_.helperProgram = real.string();
}

MacStatsReader::~MacStatsReader() = default;

MacStatsReader& MacStatsReader::shared() {
    static MacStatsReader reader(MacStatsSources::live());
    return reader;
}

void MacStatsReader::read(std::function<void(MacStats)> done) {
    {
        std::lock_guard g(lock_);
        if (!queue_) queue_ = std::make_unique<SerialQueue>();
    }
    queue_->async([this, done = std::move(done)] { done(readNow()); });
}

// A process's memory as Top usage counts it: its proportional size, else its resident size. A reading
// stands by the sample's rule, so that one is not paid for every few seconds while nothing moved, though
// for a minute at most; `key` names the process among the kept readings, `seen` is what its stat shows now.
std::optional<std::uint64_t> MacStatsReader::held(const std::string& key, const std::string& dir,
                                                  std::optional<Seen> seen, double now,
                                                  std::unordered_map<std::string, Size>& next) {
    if (seen && seen->rss > 0) { // none: exiting, or not yet loaded; its reading would stand for nothing
        const auto it = sizes_.find(key);
        if (it != sizes_.end() && it->second.seen.started == seen->started &&
            proportionalSize::residentHeld(it->second.seen.rss, seen->rss) &&
            now - it->second.at < proportionalSize::ownMaxAge)
            return next.insert_or_assign(key, it->second).first->second.pss;
    }
    if (const auto t = readFile(dir + "/smaps_rollup"))
        if (const auto pss = procfs::parsePss(*t)) {
            if (seen) next.insert_or_assign(key, Size{*pss, *seen, now});
            return pss;
        }
    return resident(dir);
}

// A helper that starts binds its socket anew; one stat a reading tells when to look for it again, so
// that the process table is walked once at the start and then only when a helper may have started.
bool MacStatsReader::helperMayHaveStarted() {
    if (src_.helperProgram.empty()) return false;
    std::optional<SocketSeen> now;
    struct stat st {};
    if (!src_.helperSocket.empty() && ::stat(src_.helperSocket.c_str(), &st) == 0)
        now = SocketSeen{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_ctim.tv_sec),
                         std::int64_t(st.st_ctim.tv_nsec)};
    const bool look = !lookedForHelpers_ || (now && now != socketSeen_);
    lookedForHelpers_ = true;
    socketSeen_ = now;
    return look;
}

// The user's processes running the helper program, also one whose program was replaced on disk since
// (an upgrade while it runs). Another user's processes are skipped by their folder's owner, unread.
void MacStatsReader::findHelpers() {
    namespace fs = std::filesystem;
    helpers_.clear();
    std::error_code ec;
    for (fs::directory_iterator it(src_.procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = it->path().filename().string();
        if (!allDigits(pid)) continue;
        const auto dir = it->path().string();
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != src_.uid) continue;
        const auto exe = procfs::readLink(dir + "/exe");
        if (!exe || procfs::executablePath(*exe) != src_.helperProgram) continue;
        if (const auto seen = seenIn(statOf(dir))) helpers_.emplace_back(pid, seen->started);
    }
}

// The app with the programs it started (its capture engine, a cleanup's tools), as its Top usage row
// groups them, and its proxy helper, which is no child of the app's.
std::optional<std::uint64_t> MacStatsReader::ownMemory(std::optional<Seen> self, double now) {
    const auto& procRoot = src_.procRoot;
    std::unordered_map<std::string, Size> next;
    auto total = held("self", procRoot + "/self", self, now, next);
    if (total) {
        auto todo = childrenOf(procRoot + "/self");
        std::unordered_set<std::string> seen;
        while (!todo.empty() && seen.size() < 256) { // a bound against pids reused into a loop
            const auto pid = std::move(todo.back());
            todo.pop_back();
            if (!seen.insert(pid).second) continue;
            const auto dir = procRoot + "/" + pid;
            if (const auto m = held(pid, dir, seenIn(statOf(dir)), now, next)) *total += *m;
            for (auto& child : childrenOf(dir)) todo.push_back(std::move(child));
        }
        if (helperMayHaveStarted()) findHelpers();
        // A helper found is followed by its pid and start: one that ended is dropped, not looked for.
        std::erase_if(helpers_, [&](const std::pair<std::string, std::uint64_t>& h) {
            const auto dir = procRoot + "/" + h.first;
            const auto current = seenIn(statOf(dir));
            if (!current || current->started != h.second) return true;
            if (seen.insert(h.first).second) // not also counted as a child
                if (const auto m = held(h.first, dir, current, now, next)) *total += *m;
            return false;
        });
    }
    sizes_ = std::move(next); // the readings of programs that ended go
    return total;
}

MacStats MacStatsReader::readNow() {
    std::lock_guard g(lock_);
    const double wall = src_.uptime();
    const auto self = statOf(src_.procRoot + "/self");
    const auto ownCpu = self ? std::optional(cpuSeconds(*self)) : std::nullopt;
    MacStats out;
    const std::optional<double> since = lastRead_ ? std::optional(wall - lastRead_->first) : std::nullopt;
    const bool cached = since && *since < 1;
    if (cached) {
        // Shares over less than a second say little; keep the last ones.
        out.cpu = lastRead_->second.cpu;
        out.selfCPU = lastRead_->second.selfCPU;
    } else {
        const bool restart = !since || *since > 10;
        // Busy ticks are user, nice, system, irq, softirq and steal; idle and iowait are not
        // (guest time is already inside user and nice).
        const auto ticks = host_->cpuTicks();
        if (!restart) {
            if (lastTicks_ && ticks.total > lastTicks_->total && ticks.busy >= lastTicks_->busy)
                out.cpu = double(ticks.busy - lastTicks_->busy) / double(ticks.total - lastTicks_->total);
            if (lastSelf_ && ownCpu && lastSelf_->wall < wall && lastSelf_->cpu <= *ownCpu)
                out.selfCPU = (*ownCpu - lastSelf_->cpu) / (wall - lastSelf_->wall) * 100;
        }
        lastTicks_ = Ticks{ticks.busy, ticks.total};
        if (ownCpu)
            lastSelf_ = Own{*ownCpu, wall};
        else
            lastSelf_.reset();
    }
    const auto mem = host_->memory();
    // An unreadable meminfo gives a zero total: no share rather than a division by zero.
    if (mem.total > 0) out.memory = double(mem.used) / double(mem.total);
    if (const auto g = gpuBusy()) out.gpu = *g / 100;
    out.tempC = dieAverage();
    out.selfMemory = ownMemory(seenIn(self), wall);
    if (!cached) lastRead_ = std::pair{wall, out};
    return out;
}

std::optional<double> MacStatsReader::gpuBusy() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::optional<double> best;
    for (fs::directory_iterator it(src_.sysRoot + "/class/drm", ec), end; !ec && it != end; it.increment(ec)) {
        const auto v = readNumber(it->path().string() + "/device/gpu_busy_percent");
        if (v && (!best || *v > *best)) best = v;
    }
    return best;
}

// Drivers that name their die sensor: "Tdie" (older AMD), else the package sensor of coretemp or
// AMD's "Tctl". The inputs found are kept; the tree is searched again until one is found.
std::optional<double> MacStatsReader::dieAverage() {
    namespace fs = std::filesystem;
    if (dieInputs_.empty()) {
        std::vector<std::pair<std::string, std::string>> tdie, package, tctl;
        std::error_code ec;
        std::vector<fs::path> dirs;
        for (fs::directory_iterator it(src_.sysRoot + "/class/hwmon", ec), end; !ec && it != end; it.increment(ec))
            dirs.push_back(it->path());
        std::sort(dirs.begin(), dirs.end());
        for (const auto& dir : dirs) {
            std::error_code ec2;
            std::vector<fs::path> labels;
            for (fs::directory_iterator it(dir, ec2), end; !ec2 && it != end; it.increment(ec2)) {
                const auto name = it->path().filename().string();
                if (name.rfind("temp", 0) == 0 && name.size() > 10 && name.ends_with("_label"))
                    labels.push_back(it->path());
            }
            std::sort(labels.begin(), labels.end());
            for (const auto& l : labels) {
                const auto label = readFile(l.string());
                if (!label) continue;
                const auto text = trimmed(*label);
                auto input = l.string();
                input.replace(input.size() - 6, 6, "_input");
                const auto low = asciiLowercased(text);
                if (low.find("tdie") != std::string::npos)
                    tdie.emplace_back(text, input);
                else if (low.rfind("package id", 0) == 0)
                    package.emplace_back(text, input);
                else if (low == "tctl")
                    tctl.emplace_back(text, input);
            }
        }
        dieInputs_ = !tdie.empty() ? tdie : !package.empty() ? package : tctl;
    }
    if (dieInputs_.empty()) return std::nullopt;
    double sum = 0;
    int n = 0;
    for (const auto& [label, input] : dieInputs_)
        if (const auto v = readNumber(input)) { // millidegrees; a sensor that fails is left out
            sum += *v / 1000;
            ++n;
        }
    if (n == 0) return std::nullopt;
    return sum / n;
}

} // namespace sweeply
