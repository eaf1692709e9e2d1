#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "Capture/ProxyHelperXPC.hpp"
#include "HelperService.hpp"
#include "RootFileStore.hpp"
#include "SCPrefsStore.hpp"

using namespace sweeply;

// The privileged helper: run as root by its systemd unit, serves the app on a Unix-domain socket.
int main() {
    const int term = termSignalFd();
    if (term < 0) return 1;
    ::signal(SIGPIPE, SIG_IGN);

    SCPrefsStore prefs;
    RootFileStore file;
    HelperService service(prefs, file, HelperOptions{.log = [](const std::string& line) {
                              std::fprintf(stderr, "%s\n", line.c_str());
                          }});
    const int listener = listenAt(std::string(ProxyHelperIDs::socketPath), 0);
    if (listener < 0) {
        // Settings left switched are put back even when the app cannot be served.
        service.core().restoreLeftover();
        return 1;
    }
    const int status = service.run(listener, term);
    ::unlink(std::string(ProxyHelperIDs::socketPath).c_str());
    return status;
}
