#include "Capture/UserDefaults.hpp"

#include <QSettings>
#include <QStringList>

namespace sweeply {

namespace {

class QtDefaults final : public UserDefaults {
  public:
    std::optional<std::vector<std::string>> strings(const std::string& key) const override {
        const QSettings settings;
        const auto k = QString::fromStdString(key);
        if (!settings.contains(k)) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& s : settings.value(k).toStringList()) out.push_back(s.toStdString());
        return out;
    }
    void setStrings(const std::string& key, const std::vector<std::string>& values) override {
        QStringList list;
        for (const auto& v : values) list.push_back(QString::fromStdString(v));
        QSettings().setValue(QString::fromStdString(key), list);
    }
};

} // namespace

std::shared_ptr<UserDefaults> appDefaults() {
    return std::make_shared<QtDefaults>();
}

} // namespace sweeply
