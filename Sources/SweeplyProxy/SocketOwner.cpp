#include "SocketOwner.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sweeply::proxy {
namespace {

// /proc/net/tcp writes an IPv4 address as the hex of its bytes in memory order (little-endian here).
std::string hexEndpoint(std::uint32_t addr, std::uint16_t port) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X:%04X", __builtin_bswap32(addr), port);
    return buf;
}

std::optional<unsigned long> socketInode(const std::string& procRoot, const std::string& local,
                                         const std::string& remote) {
    std::ifstream in(procRoot + "/net/tcp");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, loc, rem, st, queues, timer, retr, uid, timeout, inode;
        fields >> slot >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (loc == local && rem == remote) {
            const unsigned long n = std::strtoul(inode.c_str(), nullptr, 10);
            if (n != 0) return n;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int32_t> socketOwnerPid(std::uint32_t clientAddr, std::uint16_t clientPort,
                                           std::uint32_t serverAddr, std::uint16_t serverPort,
                                           const std::string& procRoot) {
    const auto inode = socketInode(procRoot, hexEndpoint(clientAddr, clientPort), hexEndpoint(serverAddr, serverPort));
    if (!inode) return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(*inode) + "]";
    const std::int32_t self = std::int32_t(getpid());
    DIR* proc = opendir(procRoot.c_str());
    if (!proc) return std::nullopt;
    std::optional<std::int32_t> found;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        const std::string fdDir = procRoot + "/" + e->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) continue;
        while (dirent* f = readdir(fds)) {
            char target[64];
            const std::string path = fdDir + "/" + f->d_name;
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            if (wanted == std::string_view(target, std::size_t(n))) {
                found = std::int32_t(pid);
                break;
            }
        }
        closedir(fds);
        if (found) break;
    }
    closedir(proc);
    return found;
}

} // namespace sweeply::proxy
