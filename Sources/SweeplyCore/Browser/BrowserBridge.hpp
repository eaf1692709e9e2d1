#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace sweeply {

// The app's end of the tab bridge: a Unix socket in a private folder that the browsers' native-messaging
// hosts connect to, one connection per running extension. Requests go out with an id; the extension's
// answers come back with it. Every connection is read without blocking: a peer that stops in the middle
// of a frame holds up nobody else, and is dropped once the frame's deadline passed.
class BrowserBridge {
  public:
    // The browser id of the browser that started a host, from the host's process id.
    using Identify = std::function<std::optional<std::string>(pid_t hostPid)>;

    BrowserBridge(std::filesystem::path socketPath, Identify identify, double frameDeadlineSeconds = 10);
    ~BrowserBridge();
    BrowserBridge(const BrowserBridge&) = delete;
    BrowserBridge& operator=(const BrowserBridge&) = delete;

    // Listens; false when the folder is not private to this user or another instance already listens.
    bool start();
    const std::filesystem::path& socketPath() const { return path_; }

    bool connected(const std::string& browser) const;
    // Why the browser's latest answer was refused (too large to read); absent once an answer came through.
    std::optional<std::string> refusal(const std::string& browser) const;

    // The error a request ends with when the browser's answer to it was too large to read.
    static constexpr std::string_view answerRefused = "the browser's answer was too large to read";

    struct Answer {
        enum class Kind { answered, notConnected, timedOut };
        Kind kind = Kind::notConnected;
        std::vector<std::string> replies; // the answers' JSON texts, in the order the extensions connected
    };
    // Sends the request (a JSON object without "id") to every connected extension of the browser and waits
    // until each answered, its connection ended, or the time-out passed. "timedOut" when none answered.
    Answer ask(const std::string& browser, const std::string& request, double timeoutSeconds);

    // The app's bridge, listening at the socket of this user's environment.
    static BrowserBridge& shared();
    // The browser of a host started by a known browser: the host's parent process's executable.
    static std::optional<std::string> browserOfHost(pid_t hostPid);

  private:
    struct Connection;
    void loop();
    void accept();
    void receive(const std::shared_ptr<Connection>& c);
    void deliver(const std::shared_ptr<Connection>& c, const std::string& payload);
    void refuse(const std::shared_ptr<Connection>& c, const std::string& why);
    void drop(const std::shared_ptr<Connection>& c);

    std::filesystem::path path_;
    Identify identify_;
    std::chrono::steady_clock::duration frameDeadline_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex lock_;
    std::condition_variable answered_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::map<std::string, std::string> refusals_; // browser -> why its latest answer was refused
    std::int64_t nextID_ = 1;
};

} // namespace sweeply
