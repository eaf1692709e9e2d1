#include "Browser/BridgeWire.hpp"
#include "Base/JsonNesting.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace sweeply::BridgeWire {

namespace fs = std::filesystem;

namespace {

// false at end of stream or on an error; `got` says how much arrived.
bool readExactly(int fd, char* into, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const auto n = ::read(fd, into + got, size - got);
        if (n > 0) {
            got += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::string frame(std::string_view payload) {
    const auto size = std::uint32_t(payload.size());
    std::string out(sizeof size, '\0');
    std::memcpy(out.data(), &size, sizeof size);
    out.append(payload);
    return out;
}

Frame readFrame(int fd, std::size_t cap) {
    std::uint32_t size = 0;
    std::size_t got = 0;
    if (!readExactly(fd, reinterpret_cast<char*>(&size), sizeof size, got))
        return {got == 0 ? ReadStatus::end : ReadStatus::failed, {}};
    if (size > cap) {
        std::array<char, 64 * 1024> sink{};
        std::size_t left = size;
        while (left > 0) {
            const auto step = std::min(left, sink.size());
            if (!readExactly(fd, sink.data(), step, got)) return {ReadStatus::failed, {}};
            left -= step;
        }
        return {ReadStatus::tooLarge, {}};
    }
    Frame f{ReadStatus::message, std::string(size, '\0')};
    if (!readExactly(fd, f.payload.data(), size, got)) return {ReadStatus::failed, {}};
    return f;
}

bool writeFrame(int fd, std::string_view payload, std::size_t cap) {
    if (payload.size() > cap) return false;
    const auto bytes = frame(payload);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const auto w = ::write(fd, bytes.data() + sent, bytes.size() - sent);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            sent += std::size_t(w);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

std::string refusedNotice(std::string_view why) {
    return nlohmann::json{{std::string(refusedKey), std::string(why)}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
}

bool isJsonObject(std::string_view payload) {
    try {
        // The parser refuses invalid UTF-8; the host passes the text on, the app decodes it.
        return jsonNestingWithin(payload) && nlohmann::json::parse(payload).is_object();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

fs::path socketFolder(const std::map<std::string, std::string>& environment) {
    if (const auto it = environment.find("XDG_RUNTIME_DIR"); it != environment.end()) {
        const fs::path runtime(it->second);
        if (runtime.is_absolute()) return runtime / "sweeply";
    }
    // The host has no settings of its own to ask, so both ends derive the data directory alike.
    const auto get = [&](const char* name) {
        const auto it = environment.find(name);
        return it == environment.end() ? std::string() : it->second;
    };
    if (const auto data = get("SWEEPLY_DATA"); !data.empty()) return fs::path(data) / "run";
    if (const auto data = get("XDG_DATA_HOME"); fs::path(data).is_absolute()) return fs::path(data) / "Sweeply" / "run";
    return fs::path(get("HOME").empty() ? "/" : get("HOME")) / ".local" / "share" / "Sweeply" / "run";
}

fs::path socketPath(const std::map<std::string, std::string>& environment) {
    return socketFolder(environment) / "browser-bridge.sock";
}

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

bool preparePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

std::optional<Peer> peerOf(int socketFd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return Peer{cred.pid, cred.uid};
}

bool peerIsThisUser(int socketFd) {
    const auto peer = peerOf(socketFd);
    return peer && peer->uid == ::geteuid();
}

} // namespace sweeply::BridgeWire
