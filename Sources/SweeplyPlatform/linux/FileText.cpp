#include "linux/FileText.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sweeply::procfs {

std::optional<std::string> readText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> readLink(const std::string& path) {
    std::string buf(4096, '\0');
    const auto n = ::readlink(path.c_str(), buf.data(), buf.size());
    // A target that fills the buffer may be cut short: treat it as unreadable.
    if (n <= 0 || std::size_t(n) >= buf.size()) return std::nullopt;
    buf.resize(std::size_t(n));
    return buf;
}

} // namespace sweeply::procfs
