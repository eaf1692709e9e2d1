#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Records/Process.hpp"

namespace sweeply {

// Socket inodes of /proc/net/unix that listen on a display: an X display socket
// (/tmp/.X11-unix/X<n>, also in the abstract namespace) or a Wayland socket in `runtimeDir`.
std::set<std::uint64_t> displaySocketInodes(std::string_view netUnix, const std::string& runtimeDir);

// The processes under `procRoot` ("/proc" on a live machine) holding one of those sockets: the display
// servers, found by what they do whatever they are called. Processes whose descriptors cannot be read
// (other users') are left out.
std::set<std::int32_t> displayListeners(const std::string& procRoot, const std::string& runtimeDir);

// displayListeners among a sample's processes, kept from one sample to the next: what a process's
// descriptors told stands while it runs (the same pid and start time) and no display socket is added, so a
// sample reads only the descriptors of processes new to it (and of the listeners, when a socket went).
// Reading every descriptor of every process each minute cost more than the rest of the desktop facts. One
// thread at a time.
class DisplayListeners {
  public:
    DisplayListeners(std::string procRoot, std::string runtimeDir);
    std::set<std::int32_t> among(const std::vector<Proc>& procs);

  private:
    struct Known {
        std::optional<Date> started;
        bool listens = false;
    };
    std::string procRoot_, runtimeDir_;
    std::set<std::uint64_t> inodes_;
    std::map<std::int32_t, Known> known_;
};

// Processes of `user` let go by the process they work for (parent pid 1, off any terminal) whose command
// line names a Unix socket that another process holds, as KIO's workers name their app's
// ("local:/run/user/1000/plasmashellAbc123.1.kioworker.socket"): worker -> holder. What a worker's command
// line and the holder told stands while it runs, so only workers new to it are read. One thread at a time.
class SocketWorkers {
  public:
    explicit SocketWorkers(std::string procRoot);
    std::map<std::int32_t, std::int32_t> among(const std::vector<Proc>& procs, std::uint32_t user);

  private:
    struct Known {
        std::optional<Date> started;
        std::optional<std::int32_t> holder;
    };
    std::string procRoot_;
    std::map<std::int32_t, Known> known_;
};

} // namespace sweeply
