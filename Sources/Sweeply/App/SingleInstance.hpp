#pragma once
// One copy of the app per user: two would run two schedules and overwrite each other's settings.
#include <QObject>
#include <filesystem>
#include <functional>

class QSocketNotifier;

namespace sweeply {

// The first copy holds a lock on "<folder>/instance.lock" (the kernel drops it when the copy ends, a crash
// included) and listens on "<folder>/instance.sock"; a later copy asks it to show itself and ends.
// The exchange is one line each way, "show" and "shown", which every build since the first speaks.
class SingleInstance : public QObject {
  public:
    // `folder` is created 0700 when missing.
    explicit SingleInstance(const std::filesystem::path& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True for the only copy, and when the lock cannot be had at all (nothing to go by, so it runs).
    bool first() const { return first_; }
    // For a later copy: asks the first to show its dashboard; true once it answered.
    bool handOver(int waitMs = 5000) const;
    // For the first copy: what a later start asks for.
    void onShow(std::function<void()> show) { show_ = std::move(show); }

  private:
    void accept();
    void serve(int peer);

    std::filesystem::path folder_;
    int lockFd_ = -1;
    bool first_ = true;
    int listenFd_ = -1;
    QSocketNotifier* listener_ = nullptr;
    std::function<void()> show_;
};

} // namespace sweeply
