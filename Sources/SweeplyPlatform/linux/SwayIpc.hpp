#pragma once
// The i3-compatible IPC: "i3-ipc", payload length and message type (native byte order), then the payload.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sweeply::swayipc {

enum Type : std::uint32_t { runCommand = 0, getWorkspaces = 1, subscribe = 2, getOutputs = 3, getTree = 4 };

// Every message, from its first byte to its last, arrives within this time and holds at most this
// many bytes (a layout tree of thousands of windows stays far below); else the connection is dropped.
inline constexpr std::chrono::milliseconds answerTime{5000};
inline constexpr std::uint32_t maxAnswer = 16u << 20;

// One connection; not shared between threads.
class Connection {
  public:
    explicit Connection(std::string socket) : socket_(std::move(socket)) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The reply's payload; absent when the socket cannot be reached, the reply is malformed, too large
    // or not complete within answerTime. Reconnects after a broken connection.
    std::optional<std::string> ask(Type type, const std::string& payload = {});
    // The next message (an event after `subscribe`) within `timeoutMs`; absent on timeout or error.
    std::optional<std::string> next(int timeoutMs);
    void close();
    // Connects when not connected: whether the socket takes the connection, which asks nothing.
    bool reach() { return connect(); }
    // A descriptor that, once readable, ends any read under way (as failed): a watch that is told to end
    // is never held by a peer that sends slowly.
    void interruptBy(int fd) { interrupt_ = fd; }
    // Whether the connection is (still) open.
    bool open() const { return fd_ >= 0; }
    // The socket, to sleep on for the next event; -1 when closed.
    int fd() const { return fd_; }

  private:
    bool connect();
    bool send(Type, const std::string&);
    std::optional<std::string> read(std::chrono::steady_clock::time_point deadline);

    std::string socket_;
    int fd_ = -1;
    int interrupt_ = -1;
};

} // namespace sweeply::swayipc
