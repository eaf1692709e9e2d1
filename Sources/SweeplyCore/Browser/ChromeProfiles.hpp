#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Model/BrowserProfiles.hpp"

namespace sweeply {

// The profile names of the known browsers, from a Chromium-family browser's "Local State" or Firefox's
// "profiles.ini", parsed again only after a file's modification time changes. Safe to use from several
// threads.
class ChromeProfiles {
  public:
    using Names = BrowserProfiles::Names;

    struct Entry {
        std::filesystem::file_time_type modified;
        Names names; // profile directory -> profile name
        Names given; // profile directory -> the signed-in account's given name

        bool operator==(const Entry&) const = default;
    };

    // configHome: $XDG_CONFIG_HOME, empty for "~/.config".
    explicit ChromeProfiles(std::string home, std::string configHome = {})
        : home_(std::move(home)), configHome_(std::move(configHome)) {}
    // For the current user's home folder.
    static ChromeProfiles& shared();

    // The files naming the browser's profiles: Chromium's "Local State", each of Firefox's profiles.ini.
    std::vector<std::filesystem::path> localStates(const std::string& browser) const;
    // The first of them that exists, else the last.
    std::optional<std::filesystem::path> localState(const std::string& browser) const;
    std::optional<Entry> entry(const std::string& browser);
    // Every id of the list is a key, with an empty map when there is nothing to read.
    std::map<std::string, Names> caches(const std::vector<std::string>& browsers);
    std::map<std::string, Names> givenCaches(const std::vector<std::string>& browsers);

  private:
    std::string home_;
    std::string configHome_;
    std::mutex lock_;
    std::map<std::string, Entry> cached_; // never pruned: one entry per browser at most
};

} // namespace sweeply
