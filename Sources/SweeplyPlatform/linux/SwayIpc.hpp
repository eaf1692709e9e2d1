#pragma once
// The i3-compatible IPC: "i3-ipc", payload length and message type (native byte order), then the payload.
#include <cstdint>
#include <optional>
#include <string>

namespace sweeply::swayipc {

enum Type : std::uint32_t { runCommand = 0, getWorkspaces = 1, subscribe = 2, getOutputs = 3, getTree = 4 };

// One connection; not shared between threads.
class Connection {
  public:
    explicit Connection(std::string socket) : socket_(std::move(socket)) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The reply's payload; absent when the socket cannot be reached or the reply is malformed. Reconnects
    // after a broken connection.
    std::optional<std::string> ask(Type type, const std::string& payload = {});
    // The next message (an event after `subscribe`) within `timeoutMs`; absent on timeout or error.
    std::optional<std::string> next(int timeoutMs);
    void close();
    // Whether the connection is (still) open.
    bool open() const { return fd_ >= 0; }
    // The socket, to sleep on for the next event; -1 when closed.
    int fd() const { return fd_; }

  private:
    bool connect();
    bool send(Type, const std::string&);
    std::optional<std::string> read(int timeoutMs);

    std::string socket_;
    int fd_ = -1;
};

} // namespace sweeply::swayipc
