#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

// Who is at the other end of a Unix-domain socket, as the kernel recorded it at connect time.
struct PeerCred {
    pid_t pid = 0;
    uid_t uid = 0; // effective
    gid_t gid = 0;
};
std::optional<PeerCred> peerCred(int socket);

namespace ClientCheck {

// The installed app program, resolved, when it is a file of root or owner that group and others
// cannot write and every folder and link on the way to it is trusted (see trustedPath); absent
// otherwise, and then every client is refused, with the reason in why.
std::optional<std::string> installedApp(const std::string& app, uid_t owner, std::string* why = nullptr);
// The absolute path resolved through its links when nobody but root or owner can change where it
// leads: every folder and link on the way owned by one of them, and no folder writable by group or
// others unless it is root's and sticky (as /tmp: entries there stay their owners'). Absent
// otherwise, with the reason in why. The last component itself is not judged.
std::optional<std::string> trustedPath(const std::string& path, uid_t owner, std::string* why = nullptr);

// No debugger or other tracer attached, no library of anyone but root or owner mapped executable,
// and no loader variable in the initial environment (each could inject code into the app).
bool hasHardenedRuntime(pid_t pid, uid_t owner = 0);
bool untracedStatus(std::string_view procStatus);
// A file-backed mapping as /proc/<pid>/maps shows it.
struct FileMapping {
    std::string file;   // "device inode", as the kernel prints them ("fe:00 1234")
    std::string path;   // the name it was mapped by, newlines unescaped; " (deleted)" kept
    bool operator==(const FileMapping&) const = default;
};
// The file-backed executable mappings in a /proc/<pid>/maps text, each file once.
std::vector<FileMapping> executableFileMappings(std::string_view procMaps);
// Whether a /proc/<pid>/environ block sets LD_PRELOAD, LD_AUDIT or LD_LIBRARY_PATH.
bool setsLoaderVariables(std::string_view procEnviron);
// Every file-backed executable mapping of pid is a file of root or owner that group and others
// cannot write; false when that cannot be told. Needs no privilege beyond the peer's own user.
bool mapsOnlyTrustedFiles(pid_t pid, uid_t owner);
// The process runs exactly the installed program (same file, not a copy or a replaced one).
bool runsProgram(pid_t pid, const std::string& program);

} // namespace ClientCheck
} // namespace sweeply
