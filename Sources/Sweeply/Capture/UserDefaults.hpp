#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sweeply {

// The user-interface state kept across launches (QSettings in the app). Main thread only.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    // Absent when nothing is stored under the key.
    virtual std::optional<std::vector<std::string>> strings(const std::string& key) const = 0;
    virtual void setStrings(const std::string& key, const std::vector<std::string>& values) = 0;
};

// The application's own settings (QSettings with the application's name).
std::shared_ptr<UserDefaults> appDefaults();

} // namespace sweeply
