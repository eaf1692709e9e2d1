#pragma once
// Our companion GNOME Shell extension (the window bridge): GNOME offers other programs no way to list,
// show or close the windows of a Wayland session, so the app installs this extension in the user's
// extensions folder and turns it on. GNOME on Wayland loads a new extension only at the next login.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply::GnomeShellExtension {

inline constexpr std::string_view uuid = "window-bridge@sweeply.org";

// The extension's files as the app carries them.
std::string_view script();   // extension.js
std::string_view metadata(); // metadata.json

// $XDG_DATA_HOME when set to an absolute path, else ~/.local/share.
std::string dataHome();
// <dataHome>/gnome-shell/extensions/<uuid>
std::string folder(const std::string& dataHome);

// GNOME's list of enabled extensions with ours in it: the user's entries kept in their order, ours added
// at the end when missing.
std::vector<std::string> enabledWith(std::vector<std::string> enabled);

struct SetUp {
    bool installed = false; // the files are in place
    bool enabled = false;   // GNOME's settings load it at login
    std::optional<std::string> error;

    bool operator==(const SetUp&) const = default;
};

// The program the extension answers: this process's own, resolved; empty when it cannot be told.
std::string ownProgram();
// program.json beside the script: the one program the extension answers (any other caller is refused).
std::string programFile(const std::string& program);

// Writes the files (only those that differ; the folder 0700 when made) and returns the error, if any. The
// extension answers `program` only, this process's own program when absent.
std::optional<std::string> installFiles(const std::string& dataHome,
                                        const std::optional<std::string>& program = std::nullopt);
// Through GSettings (org.gnome.shell): our uuid in enabled-extensions, the user's other entries kept, and
// disable-user-extensions off. Returns the error, if any.
std::optional<std::string> enable();
// Both, for the user's session (files under `dataHome`); remembered for lastSetUp().
SetUp setUp(const std::string& dataHome, const std::optional<std::string>& program = std::nullopt);
// The outcome of the last setUp() in this process; absent before it ran.
std::optional<SetUp> lastSetUp();

// Why a GNOME Wayland session's windows are not all seen while the extension does not answer.
std::string unseenText(const std::optional<SetUp>&);

} // namespace sweeply::GnomeShellExtension
