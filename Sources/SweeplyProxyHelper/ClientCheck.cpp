#include "ClientCheck.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "Base/Json.hpp"
#include "FileSystem.hpp"

namespace sweeply {

std::optional<PeerCred> peerCred(int socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCred{cred.pid, cred.uid, cred.gid};
}

namespace ClientCheck {
namespace {

std::optional<gid_t> groupID(const char* name) {
    group gr{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrnam_r(name, &gr, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return gr.gr_gid;
}

bool ownedAndClosed(const struct stat& st, uid_t owner) {
    return S_ISREG(st.st_mode) && st.st_uid == owner && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

} // namespace

bool isAdmin(uid_t uid) {
    if (uid == 0) return true;
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    int count = 64;
    std::vector<gid_t> groups(count);
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
    }
    groups.resize(count);
    for (const char* admins : {"sudo", "wheel"}) {
        auto gid = groupID(admins);
        if (!gid) continue;
        for (auto g : groups)
            if (g == *gid) return true;
    }
    return false;
}

std::optional<std::string> clientRequirement(const std::string& configFile, uid_t owner) {
    helperfs::Fd f(::open(configFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!f || ::fstat(f.get(), &st) != 0 || !ownedAndClosed(st, owner) || st.st_size > 65536)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (::read(f.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
    auto json = parseJson(text);
    if (!json || !json->is_object() || !json->contains("app") || !(*json)["app"].is_string())
        return std::nullopt;
    auto app = (*json)["app"].get<std::string>();
    struct stat prog {};
    if (app.empty() || app.front() != '/' || ::stat(app.c_str(), &prog) != 0 || !ownedAndClosed(prog, owner))
        return std::nullopt;
    return app;
}

bool untracedStatus(std::string_view status) {
    std::istringstream in{std::string(status)};
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("TracerPid:", 0) == 0) {
            std::istringstream value(line.substr(10));
            long pid = -1;
            return (value >> pid) && pid == 0;
        }
    return false;
}

bool hasHardenedRuntime(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    return untracedStatus(text.str());
}

bool runsProgram(pid_t pid, const std::string& program) {
    if (pid <= 0) return false;
    // The link names the program's file even when it was replaced since; compare files, not paths.
    struct stat running {
    }, installed{};
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) return false;
    if (::stat(program.c_str(), &installed) != 0) return false;
    return running.st_dev == installed.st_dev && running.st_ino == installed.st_ino;
}

} // namespace ClientCheck
} // namespace sweeply
