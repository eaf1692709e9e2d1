#pragma once
// Replacing a file whole: the new contents go to a temporary file beside the target, which is synced and
// renamed over it, so a reader never sees half a file, a failed write leaves the old one as it was, and a
// link planted at the target is replaced rather than written through.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

// 0 once `target` holds `bytes` with `mode`; else the errno of the step that failed, with the temporary
// file removed and `target` untouched.
int replaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode);
// The same for the entry `name` of the opened folder `dir`.
int replaceFileAt(int dir, const std::string& name, std::string_view bytes, mode_t mode);

// replaceFile for contents written piece by piece, so that a large file never has to be whole in memory:
// the pieces go to the temporary file, which takes the target's place at commit(). Dropped before that,
// the temporary is removed and the target stays as it was. One thread at a time.
class ReplacingFile {
  public:
    ReplacingFile(const std::filesystem::path& target, mode_t mode);
    ReplacingFile(int dir, std::string name, mode_t mode); // `dir` stays the caller's
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // 0 while every step so far succeeded, else the errno of the first that failed.
    int error() const { return error_; }
    bool write(std::string_view bytes);
    // Syncs the temporary and renames it over the target: 0, or the errno of the step that failed (then
    // the temporary is gone and the target untouched).
    int commit();

  private:
    void open(mode_t mode);
    void abandon();

    int dir_ = -1; // our own descriptor of the folder
    std::string name_, temp_;
    int fd_ = -1;
    int error_ = 0;
};

// What a link found at the name of a folder the app writes into is taken for.
enum class LinkAtFolder {
    replace,      // the folder is purely the app's: the link is removed, never followed
    followIfOwn,  // the folder belongs to another program of the user's, who may keep it elsewhere (as
                  // dotfile managers do): followed when it leads to a folder of this user closed to others,
                  // its own private group aside
};

// The account database as the trust checks read it. The default reads the system's (through NSS); tests
// fill their own.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0; // primary group
};
struct GroupEntry {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};
struct AccountDatabase {
    std::function<std::optional<Account>(uid_t)> user;
    std::function<std::optional<GroupEntry>(gid_t)> group;
    std::function<std::vector<Account>()> everyone; // every account that can be listed
};
const AccountDatabase& systemAccounts();

// Whether `gid` is a group of the user `uid`'s alone, as systems with user private groups make one per user
// (and a umask of 002 leaves its folders group-writable): the user's primary group, named after the user,
// listing no other member, and no other account's primary group (such members are not listed). False when
// the user or the group is unknown.
bool isPrivateGroup(gid_t gid, uid_t uid, const AccountDatabase& accounts = systemAccounts());

// Opens `folder` for writing files into it, after making it a real folder of this user's: missing folders
// above it are made 0700, a link at its name is handled as `link` says (removed, then made afresh with
// `mode`), and a file or other thing there is set aside as "<name>.bad" rather than lost. A folder of
// another user is refused, one that others may write is closed to them. A link is followed only when every
// folder from / down to where it leads is this user's or root's and no one else may rename entries in it.
// The descriptor (O_DIRECTORY, the caller closes it), or -errno.
int openOwnFolder(const std::filesystem::path& folder, mode_t mode, LinkAtFolder link = LinkAtFolder::replace,
                  const AccountDatabase& accounts = systemAccounts());

// The entry `name` of `dir` when it is a regular file (a link is not followed) of at most `limit` bytes.
std::optional<std::string> readSmallFileAt(int dir, const std::string& name, std::size_t limit);

} // namespace sweeply
