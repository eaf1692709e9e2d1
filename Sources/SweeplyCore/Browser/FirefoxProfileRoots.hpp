#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

// The folders Firefox keeps its profiles in for this user, each with its own profiles.ini: recent
// releases make a fresh profile under $XDG_CONFIG_HOME/mozilla/firefox (~/.config when unset), older
// ones under ~/.mozilla/firefox, which stays in use where it exists. Both are read, this one first.
std::vector<std::string> firefoxProfileRoots(const std::string& home, const std::string& configHome = {});
// The profile folders a profiles.ini under root lists, relative paths resolved against root.
std::vector<std::string> firefoxProfileFolders(const std::string& root, std::string_view profilesIni);

} // namespace sweeply
