#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "Engine.hpp"

int main() {
    // The engine ends with the app that started it, at once, even when something else still holds its
    // input open. The signal follows the thread that started it: the app's main thread. A parent gone
    // between the two looks is seen here; one gone before the first leaves the end of input to tell.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 0;
    return sweeply::proxy::runEngine();
}
