#pragma once
#include <QString>
#include <optional>

namespace sweeply {

// The interface state (tabs, modes) lives in <config>/Sweeply/Sweeply.conf. Builds that set no
// organisation name wrote it to <config>/Unknown Organization/Sweeply.conf; that file moves once, when
// the new one does not exist yet, and its folder goes when the move leaves it empty. Returns what went
// wrong, absent when nothing had to move or the move worked.
std::optional<QString> moveOldSettings(const QString& configDir);

// Names the organisation so that QSettings uses the file above, after moving the old one from the
// user's configuration folder.
void useSettingsFile();

} // namespace sweeply
