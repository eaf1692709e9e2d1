#pragma once
#include <set>
#include <string>

#include "ProcessTable.hpp"

namespace sweeply::OpenFiles {

// Files that some process holds open and whose path begins with prefix. Callers end the prefix with "/"
// so that it means "inside this folder". Processes whose descriptors cannot be read contribute nothing.
std::set<std::string> under(const ProcessTable&, const std::string& prefix);

} // namespace sweeply::OpenFiles
