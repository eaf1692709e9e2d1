// sweeply-browser-host: started by a browser for Sweeply's extension. Relays native messages between the
// browser (standard input and output) and the app's per-user socket, waiting for the app while it is not
// running. Standard output carries only framed messages.
#include "Browser/BridgeWire.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

using namespace sweeply;

namespace {

constexpr int retryMs = 1000;

void note(const char* what) {
    std::fprintf(stderr, "sweeply-browser-host: %s\n", what);
}

// A connection to the app, or -1; a socket whose owner is another user is refused.
int connectApp(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::copy(path.begin(), path.end(), addr.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    if (!BridgeWire::peerIsThisUser(fd)) {
        note("the socket's owner is another user; not relaying");
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main() {
    // A browser that went away shows as an error on the next write, which ends the host cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    const auto path = BridgeWire::socketPath(BridgeWire::currentEnvironment()).string();
    int app = -1;
    while (true) {
        if (app < 0) app = connectApp(path);
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {app, POLLIN, 0}};
        const int ready = ::poll(fds, app >= 0 ? 2 : 1, app >= 0 ? -1 : retryMs);
        if (ready < 0 && errno != EINTR) return 1;
        if (ready <= 0) continue;
        if (fds[0].revents) {
            auto f = BridgeWire::readFrame(STDIN_FILENO, BridgeWire::maxFromBrowser);
            f.payload = BridgeWire::withLoneSurrogatesReplaced(std::move(f.payload));
            if (f.status == BridgeWire::ReadStatus::end) return 0; // the browser closed the port
            if (f.status == BridgeWire::ReadStatus::failed) return 1;
            if (f.status == BridgeWire::ReadStatus::tooLarge) {
                note("refused a message over 64 MiB from the browser");
                // The app learns that an answer will not come, so it can say so rather than wait.
                if (app >= 0 && !BridgeWire::writeFrame(app, BridgeWire::refusedNotice("tooLarge"))) {
                    ::close(app);
                    app = -1;
                }
            } else if (!BridgeWire::isJsonObject(f.payload)) {
                note("refused a malformed message from the browser");
            } else if (app >= 0 && !BridgeWire::writeFrame(app, f.payload, BridgeWire::maxFromBrowser)) {
                ::close(app);
                app = -1;
            }
        }
        if (app >= 0 && fds[1].revents) {
            const auto f = BridgeWire::readFrame(app, BridgeWire::maxToBrowser);
            if (f.status != BridgeWire::ReadStatus::message) {
                ::close(app); // the app went away or broke the framing; wait for it to come back
                app = -1;
            } else if (!BridgeWire::isJsonObject(f.payload)) {
                note("refused a malformed message from the app");
            } else if (!BridgeWire::writeFrame(STDOUT_FILENO, f.payload)) {
                return 1;
            }
        }
    }
}
