#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace sweeply {

// Names the installed app program that alone may use the helper: {"app": "/absolute/path"}.
// Root-owned and closed to group and others, or it is not believed.
inline constexpr std::string_view helperConfigFile = "/etc/sweeply/proxyhelper.json";

// Who is at the other end of a Unix-domain socket, as the kernel recorded it at connect time.
struct PeerCred {
    pid_t pid = 0;
    uid_t uid = 0; // effective
    gid_t gid = 0;
};
std::optional<PeerCred> peerCred(int socket);

namespace ClientCheck {

// Root, or a member of the "sudo" or "wheel" group. Any failed look-up answers false.
bool isAdmin(uid_t uid);
// The installed app named by the configuration file, when the file and the program are owned by
// owner and not writable by group or others; absent otherwise, and then every client is refused.
std::optional<std::string> clientRequirement(const std::string& configFile, uid_t owner = 0);
// No debugger or other tracer attached (it could inject code into the app).
bool hasHardenedRuntime(pid_t pid);
bool untracedStatus(std::string_view procStatus);
// The process runs exactly the installed program (same file, not a copy or a replaced one).
bool runsProgram(pid_t pid, const std::string& program);

} // namespace ClientCheck
} // namespace sweeply
