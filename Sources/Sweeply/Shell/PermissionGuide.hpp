#pragma once
#include <string>

namespace sweeply::PermissionGuide {

// True when nothing exists at the path or its listing succeeds: a folder the app may not list means
// a missing permission, not a missing folder.
bool readable(const std::string& path);

} // namespace sweeply::PermissionGuide
