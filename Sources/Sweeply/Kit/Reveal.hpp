#pragma once
// Shows an item in the file manager: its containing folder, with the item selected where the file
// manager offers that. Never opens the item itself, so a document or a program is never launched.
#include <functional>
#include <optional>
#include <string>

namespace sweeply::Reveal {

// The folder to open for `path`: its parent, when `path` is absolute and that parent is a folder.
std::optional<std::string> containingFolder(const std::string& path);

struct Openers {
    // Asks the file manager to show the item selected (a file:// URI); false when none answers.
    std::function<bool(const std::string& uri)> showItem;
    // Opens a folder in the file manager.
    std::function<bool(const std::string& folder)> openFolder;
};
// The desktop's own: org.freedesktop.FileManager1 over the session bus, else the folder's URL.
Openers desktop();

// False when there is nothing to open.
bool show(const std::string& path, const Openers& = desktop());

} // namespace sweeply::Reveal
