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

namespace {

// The UTF-16 unit of the four hex digits at `at`, if they are.
std::optional<unsigned> hexUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (const char c : text.substr(at, 4)) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + unsigned(digit);
    }
    return unit;
}

bool isHigh(std::optional<unsigned> u) {
    return u && *u >= 0xD800 && *u <= 0xDBFF;
}
bool isLow(std::optional<unsigned> u) {
    return u && *u >= 0xDC00 && *u <= 0xDFFF;
}

} // namespace

std::string withLoneSurrogatesReplaced(std::string payload) {
    // Almost every message holds no surrogate escape at all: it passes untouched.
    const std::string_view text(payload);
    std::size_t at = text.find('\\');
    bool any = false;
    for (std::size_t i = at; i != std::string_view::npos && !any; i = text.find('\\', i + 2))
        any = i + 2 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D');
    if (!any) return payload;
    std::string out;
    out.reserve(payload.size());
    std::size_t done = 0;
    // Escapes are read pairwise from each backslash, so "\\ud800" (a backslash, then text) is left as it is.
    for (; at != std::string_view::npos && at + 1 < text.size(); at = text.find('\\', at)) {
        if (text[at + 1] != 'u') {
            at += 2;
            continue;
        }
        const auto unit = hexUnit(text, at + 2);
        if (isHigh(unit) && at + 8 <= text.size() && text.substr(at + 6, 2) == "\\u" &&
            isLow(hexUnit(text, at + 8))) {
            at += 12; // a whole pair
            continue;
        }
        if (isHigh(unit) || isLow(unit)) {
            out.append(text.substr(done, at - done)).append("\\ufffd");
            done = at + 6;
        }
        at += unit ? 6 : 2;
    }
    out.append(text.substr(done));
    return out;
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
