#include <algorithm>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/Json.hpp"
#include "ProcessTable.hpp"
#include "linux/FileText.hpp"
#include "linux/ProcFs.hpp"

namespace sweeply {

SocketSummary summarizeSockets(const std::vector<std::string>& descriptors, const TcpTable& table) {
    SocketSummary out;
    for (const auto& d : descriptors) {
        auto inode = procfs::socketInode(d);
        if (!inode) continue;
        auto it = table.find(*inode);
        if (it == table.end()) continue; // UDP, Unix and other sockets
        const auto& s = it->second;
        if (s.state == TcpState::established) ++out.established;
        if (s.state != TcpState::listening) continue;
        out.listen.push_back(s.port);
        if (!s.loopback) out.exposed.push_back(s.port);
    }
    for (auto* v : {&out.listen, &out.exposed}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    return out;
}

namespace {

std::optional<std::int32_t> pidName(const char* s) {
    std::int64_t v = 0;
    if (!*s) return std::nullopt;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return std::nullopt;
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX) return std::nullopt;
    }
    return std::int32_t(v);
}

class LinuxProcessTable final : public ProcessTable {
  public:
    LinuxProcessTable(std::string procRoot, std::string devRoot)
        : proc_(std::move(procRoot)), dev_(std::move(devRoot)), ticksPerSecond_(::sysconf(_SC_CLK_TCK)),
          pageSize_(::sysconf(_SC_PAGESIZE)) {
        if (ticksPerSecond_ <= 0) ticksPerSecond_ = 100;
        if (pageSize_ <= 0) pageSize_ = 4096;
    }

    std::vector<std::int32_t> pids() const override {
        std::vector<std::int32_t> out;
        DIR* d = ::opendir(proc_.c_str());
        if (!d) return out;
        while (auto* e = ::readdir(d))
            if (auto pid = pidName(e->d_name); pid && *pid > 0) out.push_back(*pid);
        ::closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::optional<ProcStat> stat(std::int32_t pid) const override {
        const auto dir = proc_ + "/" + std::to_string(pid);
        auto statText = procfs::readText(dir + "/stat");
        if (!statText) return std::nullopt;
        auto f = procfs::parseStat(*statText);
        if (!f) return std::nullopt;
        auto statusText = procfs::readText(dir + "/status");
        auto uid = statusText ? procfs::parseEffectiveUid(*statusText) : std::nullopt;
        if (!uid) return std::nullopt;
        ProcStat s{.ppid = f->ppid,
                   .uid = *uid,
                   .name = validUtf8(f->name),
                   .tty = procfs::ttyName(f->ttyNr),
                   .session = f->session,
                   .cpu = double(f->utime + f->stime) / double(ticksPerSecond_),
                   .rss = f->rssPages > 0 ? std::uint64_t(f->rssPages) * std::uint64_t(pageSize_) : 0};
        if (auto boot = bootSeconds()) {
            // Whole ticks to the microsecond: integer arithmetic keeps it exact.
            const auto micros =
                std::int64_t(f->startTicks / std::uint64_t(ticksPerSecond_)) * 1'000'000 +
                std::int64_t(f->startTicks % std::uint64_t(ticksPerSecond_)) * 1'000'000 / ticksPerSecond_;
            s.started = Date(std::chrono::seconds(*boot) + std::chrono::microseconds(micros));
        }
        return s;
    }

    std::string executable(std::int32_t pid) const override {
        return procfs::readLink(proc_ + "/" + std::to_string(pid) + "/exe").value_or("");
    }

    std::optional<std::string> workingDirectory(std::int32_t pid) const override {
        return procfs::readLink(proc_ + "/" + std::to_string(pid) + "/cwd");
    }

    std::vector<std::string> descriptors(std::int32_t pid) const override {
        std::vector<std::string> out;
        const auto dir = proc_ + "/" + std::to_string(pid) + "/fd";
        DIR* d = ::opendir(dir.c_str());
        if (!d) return out;
        while (auto* e = ::readdir(d)) {
            if (!pidName(e->d_name)) continue;
            if (auto link = procfs::readLink(dir + "/" + e->d_name)) out.push_back(std::move(*link));
        }
        ::closedir(d);
        return out;
    }

    TcpTable tcpSockets() const override {
        TcpTable table;
        if (auto t = procfs::readText(proc_ + "/net/tcp")) procfs::parseTcp(*t, false, table);
        if (auto t = procfs::readText(proc_ + "/net/tcp6")) procfs::parseTcp(*t, true, table);
        return table;
    }

    std::optional<std::int64_t> terminalLastUsed(const std::string& tty) const override {
        // A name is one device below /dev: refuse anything that could walk elsewhere.
        if (tty.empty() || tty.find("..") != std::string::npos || tty.front() == '/') return std::nullopt;
        struct ::stat st {};
        if (::stat((dev_ + "/" + tty).c_str(), &st) != 0) return std::nullopt;
        return std::int64_t(st.st_atim.tv_sec);
    }

  private:
    // The boot time is fixed for the life of the machine: read it once.
    std::optional<std::int64_t> bootSeconds() const {
        std::call_once(bootOnce_, [&] {
            if (auto t = procfs::readText(proc_ + "/stat")) boot_ = procfs::parseBootTime(*t);
        });
        return boot_;
    }

    std::string proc_, dev_;
    long ticksPerSecond_, pageSize_;
    mutable std::once_flag bootOnce_;
    mutable std::optional<std::int64_t> boot_;
};

} // namespace

std::unique_ptr<ProcessTable> makeLinuxProcessTable(std::string procRoot, std::string devRoot) {
    return std::make_unique<LinuxProcessTable>(std::move(procRoot), std::move(devRoot));
}

} // namespace sweeply
