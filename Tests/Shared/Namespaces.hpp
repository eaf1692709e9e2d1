#pragma once
// Whether this machine lets a process make the namespaces the session tests build their desktops in. A
// chroot, many containers and locked-down kernels refuse them; those tests then skip and say why.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace sweeply::testing {

// Absent when a child can unshare mount and network namespaces (and a user namespace, with `user`);
// else the kernel's answer. Asked once per kind and process.
inline std::optional<std::string> namespacesRefused(bool user = true) {
    static const auto ask = [](bool withUser) -> std::optional<std::string> {
        const int flags = CLONE_NEWNS | CLONE_NEWNET | (withUser ? CLONE_NEWUSER : 0);
        const pid_t pid = ::fork();
        if (pid < 0) return std::string("cannot start a process to try namespaces: ") + std::strerror(errno);
        if (pid == 0) ::_exit(::unshare(flags) == 0 ? 0 : (errno & 0xff));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
        const int err = WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
        return std::string("the kernel refuses new ") + (withUser ? "user, " : "") +
               "mount and network namespaces here (unshare: " + std::strerror(err) +
               "), as in a chroot or a locked-down container";
    };
    static const auto withUser = ask(true);
    static const auto withoutUser = ask(false);
    return user ? withUser : withoutUser;
}

} // namespace sweeply::testing
