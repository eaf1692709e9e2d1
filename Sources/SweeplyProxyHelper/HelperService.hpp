#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Capture/HelperCore.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "ClientCheck.hpp"
#include "FileSystem.hpp"
#include "EngineWatch.hpp"

namespace sweeply {

struct HelperOptions {
    std::string app;  // the installed app program, the only one served
    uid_t owner = 0;  // the user the helper serves: itself
    // Receives the refusal lines, the only thing the helper logs.
    std::function<void(const std::string&)> log;
    // The capture engine that the app at pid runs; its child running the engine program beside it.
    std::function<std::optional<ProcessMark>(pid_t app)> engineOf;
    std::function<bool(const ProcessMark&)> engineRuns = EngineWatch::stillRuns;
    std::chrono::milliseconds tickInterval{10000};
};

// Connections served at once, in all and per user; more are closed as soon as they are accepted.
inline constexpr std::size_t helperMaxConnections = 32;
inline constexpr std::size_t helperMaxConnectionsPerUser = 8;
// Descriptors held back for restoring: enough for the saved file and the network settings at once.
inline constexpr std::size_t helperReservedDescriptors = 8;

// Serves the app's connections on one thread: admission checks (this user, the installed app), the
// three calls, the watchdog timer, restore when the enabling client goes away, and restore then exit
// on SIGTERM.
class HelperService {
  public:
    HelperService(ProxyPrefsStore&, SaveFileStore&, HelperOptions);

    HelperCore& core() { return core_; }

    // Restores leftovers, then serves listenFd until termFd (a signalfd for SIGTERM) fires.
    // Returns the exit status: 0 when the user's settings were put back, 1 when that failed.
    int run(int listenFd, int termFd);

  private:
    struct Connection {
        int fd = -1;
        PeerCred peer;
        std::string pending;
    };

    // Absent when the peer is the installed app, untraced and uninjected; else what it is told (empty:
    // nothing). logIt: the reason goes to the log too (at admission, not at each later call).
    std::optional<std::string> refusal(const PeerCred&, bool logIt) const;
    static void tellRefused(int fd, const std::string& why);
    bool underCaps(const PeerCred&) const;
    void acceptPending(int listenFd);
    // Frees the reserved descriptors around work that must not fail for want of one.
    template <class F> auto withReserve(F&& work);
    void readFrom(std::uint64_t serial);
    bool handle(std::uint64_t serial, const std::string& line);
    void end(std::uint64_t serial);

    HelperOptions options_;
    // The engine that the last successful enable points at: the watchdog asks only whether it runs,
    // never who answers on its port.
    std::optional<ProcessMark> engine_;
    HelperCore core_;
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t nextSerial_ = 1;
    std::optional<std::uint64_t> client_; // the connection that last called enable
    std::vector<helperfs::Fd> reserve_;
};

// A listening socket at path, in a folder of owner's closed to everyone else (created 0700 when
// missing); a stale socket there is replaced. -1 on failure, helperAlreadyListening when another
// helper answers there.
inline constexpr int helperAlreadyListening = -2;
int listenAt(const std::string& socketPath, uid_t owner);
// Blocks SIGTERM and returns a descriptor that becomes readable when it arrives; -1 on failure.
int termSignalFd();

} // namespace sweeply
