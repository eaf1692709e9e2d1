#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sweeply::helperfs {

// An open file descriptor, closed once.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

std::string parentOf(const std::string& path);
std::string lastComponent(const std::string& path);

// Creates the folder and any missing folders above it with the given mode; an existing one is fine.
bool makeDirectories(const std::string& path, mode_t mode);
// Opens a folder without following a symbolic link at its last component; refuses one not owned by
// owner, or (when closedToOthers) one that group or others may write.
Fd openOwnedDirectory(const std::string& path, uid_t owner, bool closedToOthers);

// The whole regular file name inside dir, not following a link nor waiting on a pipe; absent when it
// cannot be read. A file that is there but never readable as data (not a regular file, larger than
// `limit`) sets `refused` to why.
std::optional<std::vector<std::uint8_t>> readAt(int dir, const std::string& name, std::optional<uid_t> owner = {},
                                                std::size_t limit = SIZE_MAX, std::string* refused = nullptr);
// Temporary file beside the target, written, synced, given its mode, then renamed over the target.
// A whole /proc file; absent when it cannot be opened or read (the process may end between the two,
// which a stream would report by throwing).
std::optional<std::string> readProcFile(const std::string& path);
bool writeAtomicallyAt(int dir, const std::string& name, const void* bytes, std::size_t size, mode_t mode);

} // namespace sweeply::helperfs
