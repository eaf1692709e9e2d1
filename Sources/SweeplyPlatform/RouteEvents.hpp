#pragma once

namespace sweeply {

// The kernel's notices of changed routes, links and addresses, on a netlink socket: the network path is
// read again when one arrives rather than on a timer. Not copyable; any one thread at a time.
class RouteEvents {
  public:
    RouteEvents();
    ~RouteEvents();
    RouteEvents(const RouteEvents&) = delete;
    RouteEvents& operator=(const RouteEvents&) = delete;

    // The socket to watch for reading; -1 when the kernel refused it.
    int fd() const { return fd_; }
    // Reads every notice waiting, without blocking: true when any arrived (or some were lost to a full
    // buffer, which tells that something changed as well).
    bool drain();

  private:
    int fd_ = -1;
};

} // namespace sweeply
