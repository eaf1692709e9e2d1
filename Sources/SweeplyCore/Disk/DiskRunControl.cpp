#include "Disk/DiskRunControl.hpp"

namespace sweeply {

std::optional<DiskRun::Status> DiskRun::status(const std::string& key) const {
    if (!rows.contains(key)) return std::nullopt;
    if (const auto it = finished.find(key); it != finished.end()) return it->second;
    if (current == key) return Cleaning{};
    return Waiting{};
}

std::int64_t DiskRun::freed() const {
    std::int64_t total = 0;
    for (const auto& [key, status] : finished) {
        const auto* done = std::get_if<Finished>(&status);
        if (done && done->removed && !done->trash) total += done->bytes;
    }
    return total;
}

namespace {
void reportNowhere(const DiskProgress&) {}
} // namespace

DiskRunControl::DiskRunControl() : reporter_(reportNowhere) {}

DiskRunControl::Reporter DiskRunControl::report() const {
    std::lock_guard lock(mutex_);
    return reporter_;
}

void DiskRunControl::setReport(Reporter reporter) {
    if (!reporter) reporter = reportNowhere;
    std::lock_guard lock(mutex_);
    reporter_ = std::move(reporter);
}

void DiskRunControl::reset() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    stopped_ = false;
    cond_.notify_all();
}

void DiskRunControl::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
    cond_.notify_all();
}

void DiskRunControl::resume() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    cond_.notify_all();
}

void DiskRunControl::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cond_.notify_all();
}

bool DiskRunControl::proceed() {
    bool paused = false, stopped = false;
    Reporter reporter;
    {
        std::lock_guard lock(mutex_);
        paused = paused_;
        stopped = stopped_;
        reporter = reporter_;
    }
    if (!paused || stopped) return !stopped;

    reporter(DiskProgress::holding(true));
    {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [this] { return !paused_ || stopped_; });
        stopped = stopped_;
        // The closing report goes to whoever listens now, which may have changed while waiting.
        reporter = reporter_;
    }
    reporter(DiskProgress::holding(false));
    return !stopped;
}

} // namespace sweeply
