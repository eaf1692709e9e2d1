#include "Disk/DiskWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sweeply::DiskScanner::walk {

namespace {

struct Entry {
    std::string name;
    struct stat st;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Opens a folder without following a link in its place. The descriptor lives as long as the stream.
std::unique_ptr<DIR, DirCloser> openFolder(const std::string& path, bool follow) {
    if (path.find('\0') != std::string::npos) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) ::close(fd);
    return std::unique_ptr<DIR, DirCloser>(dir);
}

bool dotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads a whole folder with each child's own attributes, then closes it, so that a deep tree never
// holds more than one descriptor. Children whose attributes cannot be read are left out.
bool readFolder(const std::string& path, bool sorted, std::vector<Entry>& out) {
    auto dir = openFolder(path, false);
    if (!dir) return false;
    const int fd = ::dirfd(dir.get());
    while (const dirent* d = ::readdir(dir.get())) {
        if (dotOrDotDot(d->d_name)) continue;
        Entry e{d->d_name, {}};
        if (::fstatat(fd, d->d_name, &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.push_back(std::move(e));
    }
    if (sorted)
        std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

} // namespace

Date fromTimespec(const timespec& t) {
    return Date(std::chrono::microseconds(static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000));
}

std::optional<std::vector<std::string>> names(const std::string& path) {
    auto dir = openFolder(path, true);
    if (!dir) return std::nullopt;
    std::vector<std::string> out;
    while (const dirent* d = ::readdir(dir.get()))
        if (!dotOrDotDot(d->d_name)) out.emplace_back(d->d_name);
    std::sort(out.begin(), out.end());
    return out;
}

bool below(const std::string& root, bool sorted, const Visit& visit) {
    struct Frame {
        std::string path;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    std::vector<Frame> stack(1);
    stack.back().path = root;
    if (!readFolder(root, sorted, stack.back().entries)) return false;
    while (!stack.empty()) {
        auto& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& e = frame.entries[frame.next++];
        std::string path = frame.path + "/" + e.name;
        const auto step = visit(path, e.name, e.st);
        if (step == Step::stop) return true;
        if (step == Step::descend && S_ISDIR(e.st.st_mode)) {
            Frame child{std::move(path), {}, 0};
            if (readFolder(child.path, sorted, child.entries)) stack.push_back(std::move(child));
        }
    }
    return true;
}

namespace {

class ParallelWalk {
  public:
    ParallelWalk(const Reading& reading, const Child& visit) : reading_(reading), visit_(visit) {}

    void run(const std::string& root) {
        queue_.push_back(root);
        work();
        for (auto& t : helpers_) t.join();
    }

  private:
    static constexpr std::size_t queueForHelper = 8;
    // A listing read takes this much at a time: most folders in one call.
    static constexpr std::size_t listingBytes = 128 * 1024;

    // Every core but this thread's, up to eight threads in all: more only wait on one another.
    static std::size_t helperLimit() {
        const unsigned cores = std::thread::hardware_concurrency();
        return std::clamp(cores, 2u, 8u) - 1;
    }

    void work() {
        std::vector<char> listing(listingBytes);
        std::unique_lock hold(mutex_);
        for (;;) {
            changed_.wait(hold, [this] { return !queue_.empty() || active_ == 0; });
            if (queue_.empty()) return; // nothing queued and nobody left to queue more
            std::string folder = std::move(queue_.back());
            queue_.pop_back();
            ++active_;
            hold.unlock();
            std::vector<std::string> below;
            read(folder, listing, below);
            hold.lock();
            --active_;
            for (auto& b : below) queue_.push_back(std::move(b));
            while (helpers_.size() < helperLimit_ && queue_.size() >= queueForHelper * (helpers_.size() + 1))
                helpers_.emplace_back([this] { work(); });
            changed_.notify_all();
        }
    }

    // Whether a child of this kind is visited at all.
    bool wanted(mode_t type) const {
        if (type == S_IFLNK) return reading_.links;
        if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK) return reading_.special;
        return true;
    }

    void read(const std::string& folder, std::vector<char>& listing, std::vector<std::string>& below) {
        if (folder.find('\0') != std::string::npos) return;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        struct statx sx;
        struct stat st;
        for (;;) {
            const auto n = ::getdents64(fd, listing.data(), listing.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (std::size_t at = 0; at < std::size_t(n);) {
                const auto* d = reinterpret_cast<const struct dirent64*>(listing.data() + at);
                at += d->d_reclen;
                const char* name = d->d_name;
                if (dotOrDotDot(name)) continue;
                if (d->d_type != DT_UNKNOWN && !wanted(DTTOIF(d->d_type))) continue;
                if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | reading_.fields, &sx) != 0)
                    continue;
                if (!wanted(sx.stx_mode & S_IFMT)) continue;
                fill(sx, st);
                if (visit_(folder, name, st) && S_ISDIR(st.st_mode)) below.push_back(folder + "/" + name);
            }
        }
        ::close(fd);
    }

    static void fill(const struct statx& sx, struct stat& st) {
        st = {};
        st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st.st_ino = sx.stx_ino;
        st.st_mode = sx.stx_mode;
        st.st_nlink = sx.stx_nlink;
        st.st_uid = sx.stx_uid;
        st.st_gid = sx.stx_gid;
        st.st_size = static_cast<off_t>(sx.stx_size);
        st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
        const auto time = [](const statx_timestamp& t) {
            return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
        };
        st.st_atim = time(sx.stx_atime);
        st.st_mtim = time(sx.stx_mtime);
        st.st_ctim = time(sx.stx_ctime);
    }

    const Reading& reading_;
    const Child& visit_;
    const std::size_t helperLimit_ = helperLimit();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> queue_;
    std::size_t active_ = 0;
    std::vector<std::thread> helpers_;
};

} // namespace

void parallel(const std::string& root, const Reading& reading, const Child& visit) {
    ParallelWalk(reading, visit).run(root);
}

std::optional<std::string> readText(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // Non-blocking, so that a pipe in the file's place cannot hold the scan.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string data;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) text = std::move(data);
    }
    ::close(fd);
    return text;
}

} // namespace sweeply::DiskScanner::walk
