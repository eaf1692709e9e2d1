#pragma once
// One copy of the app per user and data folder: two would run two schedules and write the same files.
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sweeply {

// The first copy holds a lock on "<folder>/instance.lock" in each of its folders (the kernel drops it when
// the copy ends, a crash included) and listens on "<folder>/instance.sock" in each; a later copy asks it to
// show itself and ends. The exchange is one line each way, "show" and "shown", which every build since the
// first speaks.
class SingleInstance : public QObject {
  public:
    // `folders` in order: the first decides, and is the same in every environment; the others are where
    // copies started elsewhere meet (earlier builds met only in the runtime folder). Each is created 0700
    // when missing, and so is the first one's parent (the data folder).
    explicit SingleInstance(std::vector<std::filesystem::path> folders, QObject* parent = nullptr);
    explicit SingleInstance(const std::filesystem::path& folder, QObject* parent = nullptr)
        : SingleInstance(std::vector<std::filesystem::path>{folder}, parent) {}
    ~SingleInstance() override;

    // The folders of this user's copies with this data folder: "run" in the data folder, whatever the
    // environment, then the runtime folder where the environment names one.
    static std::vector<std::filesystem::path> folders(const std::map<std::string, std::string>& environment);

    // True for the only copy.
    bool first() const { return first_; }
    // Why this copy cannot tell whether it is the only one (the first folder's lock cannot be had); such a
    // copy is not first either, as two copies must never write one data folder.
    const std::optional<std::string>& problem() const { return problem_; }
    // For a later copy: asks the first to show its dashboard; true once it answered.
    bool handOver(int waitMs = 5000) const;
    // For the first copy: what a later start asks for.
    void onShow(std::function<void()> show) { show_ = std::move(show); }

    // A peer has this long to send its line; no more than maxPeers are kept at once, the oldest going first,
    // so connections that never speak cannot pile up descriptors.
    static constexpr std::chrono::seconds silentLimit{3};
    static constexpr std::size_t maxPeers = 32;

  private:
    void accept(int listenFd);
    void serve(int peer);

    struct Listener {
        std::filesystem::path socket;
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
    };

    std::vector<std::filesystem::path> folders_;
    std::vector<int> lockFds_;
    bool first_ = true;
    std::optional<std::string> problem_;
    std::vector<Listener> listeners_;
    std::deque<QPointer<QSocketNotifier>> peers_; // oldest first
    std::function<void()> show_;
};

} // namespace sweeply
