#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/AppLayout.hpp"
#include "Base/RuntimeFolder.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "DesktopStores.hpp"
#include "EngineWatch.hpp"
#include "FileSystem.hpp"
#include "HelperService.hpp"
#include "SavedFileStore.hpp"

using namespace sweeply;

// The per-user helper: run by the user's systemd (or started by the app where none runs), it serves
// the installed app on a socket in the user's runtime folder and switches the desktop's proxy.
//   SweeplyProxyHelper --app /path/to/Sweeply
int main(int argc, char** argv) {
    std::string app;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--app") == 0) app = argv[++i];
    const auto socket = ProxyHelperIDs::socketPath(std::getenv("XDG_RUNTIME_DIR"));
    const auto saved = ProxyHelperIDs::savedFile(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    if (app.empty() || app.front() != '/' || !socket || !saved) {
        std::fprintf(stderr, "usage: SweeplyProxyHelper --app ABSOLUTE-PATH (with XDG_RUNTIME_DIR and HOME set)\n");
        return 2;
    }
    const int term = termSignalFd();
    if (term < 0) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN); // started from a terminal or the app, it outlives both

    const uid_t me = ::getuid();
    GSettingsStore gnome;
    const auto kioslaverc = kioslavercPath();
    SavedFileStore kdeOriginal(*saved + ".kioslaverc", me);
    KioslavercStore kde(kioslaverc.value_or(""), kdeSession(), &kdeOriginal);
    std::vector<ProxyPrefsStore*> stores{&gnome};
    if (kioslaverc) stores.push_back(&kde);
    DesktopProxyStore desktop(stores);
    SavedFileStore file(*saved, me);
    // The engine the app starts: beside it in a build folder, among its companions when installed.
    const auto engine = AppLayout::of(app).companions + "/sweeply-proxy";
    HelperService service(desktop, file,
                          HelperOptions{.app = app,
                                        .owner = me,
                                        .log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                                        .engineOf = [engine](pid_t pid) { return EngineWatch::engineOf(pid, engine); }});
    const int listener = listenAt(*socket, me);
    if (listener == helperAlreadyListening) return 0;
    if (listener < 0) {
        if (const auto problem = RuntimeFolder::problem(helperfs::parentOf(*socket), me))
            std::fprintf(stderr, "SweeplyProxyHelper: %s\n", problem->c_str());
        // Settings left switched are put back even when the app cannot be served.
        service.core().restoreLeftover();
        return 1;
    }
    const int status = service.run(listener, term);
    ::unlink(socket->c_str());
    return status;
}
