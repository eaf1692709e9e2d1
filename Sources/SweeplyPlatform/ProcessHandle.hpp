#pragma once
#include <cstdint>
#include <optional>

namespace sweeply {

// A process pinned by a descriptor taken before any identity check: signals sent through it reach that
// process or nobody, even when its pid has been reused since.
class ProcessHandle {
  public:
    // Absent when the process is already gone or cannot be pinned; errnoOut then holds the reason.
    static std::optional<ProcessHandle> open(std::int32_t pid, int* errnoOut = nullptr);

    ProcessHandle(ProcessHandle&&) noexcept;
    ProcessHandle& operator=(ProcessHandle&&) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    std::int32_t pid() const { return pid_; }
    // 0 when sent, else the errno of the refusal.
    int signal(int sig) const;
    // The process has ended (a zombie waiting for its parent counts as ended).
    bool ended() const;
    // Turns readable once the process has ended, for poll().
    int descriptor() const { return fd_; }
    // Collects our own child, waiting for it to end: its exit code, or the number of the signal that ended
    // it. Absent when it is not our child or was collected already.
    std::optional<int> reap() const;

  private:
    ProcessHandle(int fd, std::int32_t pid) : fd_(fd), pid_(pid) {}
    int fd_ = -1;
    std::int32_t pid_ = 0;
};

} // namespace sweeply
