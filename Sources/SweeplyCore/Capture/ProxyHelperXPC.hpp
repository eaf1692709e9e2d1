#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Base/RawEnum.hpp"

namespace sweeply {

// What the app and the helper agree on.
namespace ProxyHelperIDs {
inline constexpr std::string_view machService = "com.marvond.sweeply.proxyhelper";
// The per-user service that runs the helper, written by the app into the user's systemd folder.
inline constexpr std::string_view unitName = "com.marvond.sweeply.proxyhelper.service";
// The helper program, one of the app's companions (Base/AppLayout.hpp).
inline constexpr std::string_view programName = "SweeplyProxyHelper";
// The helper's socket: "<XDG_RUNTIME_DIR>/sweeply/proxyhelper.sock", its folder 0700. Absent without
// an absolute runtime folder: nothing else is private to the user for the session's length.
std::optional<std::string> socketPath(const char* runtimeDir);
// The saved settings: "<XDG_STATE_HOME or ~/.local/state>/Sweeply/proxy-saved.plist". Absent when
// neither folder is an absolute path.
std::optional<std::string> savedFile(const char* stateHome, const char* home);
} // namespace ProxyHelperIDs

// The interface the helper serves. One JSON object per line each way; every request is answered
// by exactly one reply line, in order.
//   {"call":"enable","host":"127.0.0.1","port":9095} → {} or {"error":"…"}
//   {"call":"disable"}                                → {}
//   {"call":"status"}                                 → {"applied":true,"tampered":false}
// A client the helper turns away gets one line saying why, then the connection ends:
//   {"refused":"…"}   (at once after connecting, or in place of the reply to a request)
namespace ProxyHelperXPC {
// A longer request line ends the connection.
inline constexpr std::size_t maxLineBytes = 4096;
} // namespace ProxyHelperXPC

enum class HelperCall { enable, disable, status };
template <> struct EnumNames<HelperCall> {
    static constexpr std::array values{
        std::pair{HelperCall::enable, std::string_view("enable")},
        std::pair{HelperCall::disable, std::string_view("disable")},
        std::pair{HelperCall::status, std::string_view("status")},
    };
};

struct HelperRequest {
    HelperCall call = HelperCall::status;
    std::optional<std::string> host;  // enable only, then required
    std::optional<std::int64_t> port; // enable only, then required

    bool operator==(const HelperRequest&) const = default;
    std::size_t hash() const { return hashFields(call, host, port); }
};
void to_json(Json&, const HelperRequest&);
void from_json(const Json&, HelperRequest&);

struct HelperReply {
    std::optional<std::string> error; // enable: absent on success
    std::optional<bool> applied;      // status
    std::optional<bool> tampered;     // status
    std::optional<std::string> refused; // the helper turned the client away, and why

    bool operator==(const HelperReply&) const = default;
    std::size_t hash() const { return hashFields(error, applied, tampered, refused); }
};
void to_json(Json&, const HelperReply&);
void from_json(const Json&, HelperReply&);

} // namespace sweeply
