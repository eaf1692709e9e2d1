#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// What the app, the native-messaging host and the browser extension agree on: names, ids, the socket's
// place and the message framing (a 32-bit length in native byte order, then UTF-8 JSON), which the
// browsers' native messaging uses and the app's socket reuses.
namespace sweeply::BridgeWire {

inline constexpr std::string_view hostName = "sweeply_tab_bridge";
// From the public key in the Chromium manifest; the Firefox id is the manifest's add-on id.
inline constexpr std::string_view chromiumExtensionID = "opbblnfhcpbpeamiajggicmpjdjhaphj";
inline constexpr std::string_view firefoxExtensionID = "tab-bridge@sweeply.example";
inline constexpr std::string_view hostProgram = "sweeply-browser-host";
// Browsers refuse larger messages from a host, so nothing larger goes towards a browser; towards a
// host they send up to 64 MiB (a tab list of thousands of tabs), which the host and the app accept.
inline constexpr std::size_t maxToBrowser = 1024 * 1024;
inline constexpr std::size_t maxFromBrowser = 64 * 1024 * 1024;

std::string frame(std::string_view payload);

enum class ReadStatus { message, end, tooLarge, failed };
struct Frame {
    ReadStatus status = ReadStatus::failed;
    std::string payload;
};
// Blocks until one whole frame arrived. An oversized frame is read past and dropped, so the stream stays
// in step; "end" is a clean end of stream before a frame started.
Frame readFrame(int fd, std::size_t cap);
bool writeFrame(int fd, std::string_view payload, std::size_t cap = maxToBrowser);

// What the host sends the app in place of a message it had to refuse (it cannot know the request's id).
inline constexpr std::string_view refusedKey = "refused";
std::string refusedNotice(std::string_view why);

// A JSON object in valid UTF-8: what both ends relay or act on.
bool isJsonObject(std::string_view payload);

// The JSON text with each escaped lone UTF-16 surrogate ("\ud800" without its pair) written as U+FFFD.
// Firefox writes a page title holding one so, and a parser refuses the whole message over it: one tab
// would hide every other.
std::string withLoneSurrogatesReplaced(std::string payload);

// $XDG_RUNTIME_DIR/sweeply when that is set and absolute, else "run" under the data directory
// ($SWEEPLY_DATA, else $XDG_DATA_HOME/Sweeply, else ~/.local/share/Sweeply).
std::filesystem::path socketFolder(const std::map<std::string, std::string>& environment);
std::filesystem::path socketPath(const std::map<std::string, std::string>& environment);
std::map<std::string, std::string> currentEnvironment();

// Creates the folder 0700, or accepts an existing one only when it is a real folder of this user that
// nobody else can enter.
bool preparePrivateFolder(const std::filesystem::path& folder);

struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<Peer> peerOf(int socketFd);
bool peerIsThisUser(int socketFd);

} // namespace sweeply::BridgeWire
