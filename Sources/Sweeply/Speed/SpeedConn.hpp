#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

// The cancellation of one piece of speed-test work. Hooks run once, on the thread that cancels;
// a child is cancelled with its parent but can also be cancelled alone.
class SpeedCancel : public std::enable_shared_from_this<SpeedCancel> {
  public:
    static std::shared_ptr<SpeedCancel> make();
    ~SpeedCancel();

    std::shared_ptr<SpeedCancel> child();
    bool cancelled() const;
    void cancel();
    // Runs at once when already cancelled. The id removes the hook again.
    std::uint64_t onCancel(std::function<void()>);
    void remove(std::uint64_t id);
    // False when cancelled before the time was up.
    bool sleep(double secs);

  private:
    SpeedCancel() = default;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::uint64_t next_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks_;
    std::shared_ptr<SpeedCancel> parent_;
    std::uint64_t parentHook_ = 0;
};

// Failures of the speed-test connections. Callers tell only cancellation apart.
struct SpeedError : std::runtime_error {
    enum class Kind { cancelled, lost, badResponse, failed };
    Kind kind;
    SpeedError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

// One plain TCP connection to a speed-test server and the client side of its line protocol.
// Blocking calls; every wait ends with an error as soon as the connection is cancelled.
class SpeedConn {
  public:
    struct Endpoint {
        std::string host;
        std::uint16_t port = 8080;
        bool operator==(const Endpoint&) const = default;
    };
    // "name:port"; empty pieces dropped, port 8080 when missing or not a 16-bit number.
    static Endpoint endpoint(std::string_view hostString);
    // A line longer than this without a line feed is a bad response, not a reason to keep reading.
    static constexpr std::size_t maxLine = 64 * 1024;

    explicit SpeedConn(std::string_view hostString);
    ~SpeedConn();
    SpeedConn(const SpeedConn&) = delete;
    SpeedConn& operator=(const SpeedConn&) = delete;

    void send(std::string_view bytes);
    // One read of 1 … max bytes, bypassing the line buffer.
    std::size_t receive(char* into, std::size_t max);
    // The next LF-terminated line, invalid UTF-8 replaced; CR kept.
    std::string line();
    // Milliseconds of one PING/PONG exchange.
    double ping();
    // Safe from any thread; pending and later operations fail.
    void cancel();

    // Opens, greets, runs the work and always cancels the connection, also when `task` is cancelled
    // meanwhile.
    template <class Work>
    static auto with(std::string_view hostString, const std::shared_ptr<SpeedCancel>& task, Work&& work) {
        SpeedConn conn(hostString);
        struct Teardown {
            SpeedConn& conn;
            const std::shared_ptr<SpeedCancel>& task;
            std::uint64_t hook;
            ~Teardown() {
                task->remove(hook);
                conn.cancel();
            }
        } teardown{conn, task, task->onCancel(conn.canceller())};
        if (task->cancelled()) throw SpeedError(SpeedError::Kind::cancelled, "cancelled");
        conn.start();
        conn.send("HI\n");
        conn.line();
        return work(conn);
    }

  private:
    struct Impl;
    void start();
    std::function<void()> canceller() const;
    std::shared_ptr<Impl> impl_;
    std::string buf_;
};

} // namespace sweeply
