#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "Capture/ProxyHelping.hpp"

namespace sweeply {

struct HelperClientOptions {
    std::string socketPath = std::string(ProxyHelperIDs::socketPath);
    // Where an installed unit file of the helper may lie.
    std::vector<std::string> unitDirs{"/etc/systemd/system", "/run/systemd/system", "/usr/lib/systemd/system",
                                      "/lib/systemd/system"};
    std::chrono::milliseconds timeout{10000};
    // The helper is believed only when this user owns the socket's folder and serves the socket.
    uid_t owner = 0;
};

// The app's side of the helper: one Unix-socket connection, JSON lines, replies matched to calls in order.
// A connection is made on first use and again after the helper dropped it.
class ProxyHelperClient : public ProxyHelping {
  public:
    ProxyHelperClient(std::shared_ptr<MainQueue> main, HelperClientOptions options = {});
    ~ProxyHelperClient() override;

    HelperApproval approval() const override;
    std::optional<std::string> registerHelper() override;
    void enable(std::int64_t port, Done) override;
    void disable(Done) override;
    void status(StatusDone) override;
    void setOnInterrupted(std::function<void()>) override;
    const std::function<void()>& onInterrupted() const override;

    struct State;
    struct Link;

  private:
    std::shared_ptr<State> state_;
};

// The text a call gets when the helper drops the connection before answering.
inline constexpr std::string_view helperConnectionLost = "The connection to Sweeply's helper was interrupted.";

} // namespace sweeply
