#pragma once
// What a path alone tells: the application folder a program lies in, and where a home's Trash is.
// Panes and the sampler read the same answers.
#include <optional>
#include <string>

namespace sweeply::PathFacts {

// The outermost ".app" folder that contains a path; absent when there is none.
std::optional<std::string> outermostBundle(const std::string& path);
// The freedesktop Trash of a home folder ($XDG_DATA_HOME/Trash when that is set).
std::string trashFolder(const std::string& home);

} // namespace sweeply::PathFacts
