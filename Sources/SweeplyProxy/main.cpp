#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "Engine.hpp"

int main() {
    // The engine ends with the app that started it, at once, even when something else still holds its
    // input open. (A parent already gone before this shows as another parent.)
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 0;
    return sweeply::proxy::runEngine();
}
