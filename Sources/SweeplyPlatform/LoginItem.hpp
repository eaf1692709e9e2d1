#pragma once
// Opening the app at login. On this desktop that is an XDG autostart entry, "Sweeply.desktop" in the
// user's autostart folder, which the session reads at login; no approval step exists here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sweeply {

class LoginItem {
  public:
    enum class Status { notRegistered, enabled, requiresApproval };
    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // Each returns absent on success, else the reason as the user reads it.
    virtual std::optional<std::string> enable() = 0;
    virtual std::optional<std::string> disable() = 0;
};

class AutostartEntry : public LoginItem {
  public:
    using Environment = std::function<std::optional<std::string>(const char*)>;

    // `file` is the entry's path; `executable` is the program the session starts.
    AutostartEntry(std::filesystem::path file, std::string executable);

    // $XDG_CONFIG_HOME/autostart/Sweeply.desktop when that variable holds an absolute path, else
    // $HOME/.config/autostart/Sweeply.desktop (the password database's home when HOME is unset).
    static std::filesystem::path defaultFile(const Environment& = {});
    // The entry's text: the program quoted as a desktop-entry Exec argument.
    static std::string text(const std::string& executable);
    // One Exec argument: always double-quoted, with the quoting escapes, then the string escapes and
    // "%%" for a percent sign, so any path reads back as exactly itself.
    static std::string execArgument(const std::string& argument);

    Status status() const override;
    std::optional<std::string> enable() override;
    std::optional<std::string> disable() override;
    // At start: an entry that is on but names a program that no longer exists (a build folder moved, a
    // tree removed) is rewritten for this program; whether it was. One that is off, names a program that
    // still exists, or names none by absolute path stays as it is.
    bool renew();

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::string executable_;
};

} // namespace sweeply
