#pragma once
#include <QPointer>
// The usage-alert settings of the Settings pane: the switch, the CPU threshold and its time, the
// apps never alerted for, a hint when notifications cannot reach the user, and the session's alerts.
// Every change goes through the engine; the section keeps no setting itself. It draws no frame or title
// of its own.
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Alerts/AlertInbox.hpp"
#include "Base/MainQueue.hpp"
#include "Engine/Engine.hpp"
#include "Records/InstalledApp.hpp"

class QVBoxLayout;

namespace sweeply {

class AlertsSection : public QWidget {
  public:
    // `home` is the folder whose apps are read for the add sheet; an empty one reads none.
    AlertsSection(std::shared_ptr<Engine>, std::shared_ptr<AlertInbox>, std::shared_ptr<MainQueue>, std::string home,
                  QWidget* parent = nullptr);
    ~AlertsSection() override;

    // The picker entries: the steps ascending, with a current value that is not a step in its place.
    template <class T> static std::vector<T> items(std::vector<T> steps, const T& current) {
        if (std::find(steps.begin(), steps.end(), current) == steps.end()) steps.push_back(current);
        std::stable_sort(steps.begin(), steps.end());
        return steps;
    }
    // The shown name of a never-list key: a running app's name, else an installed app's, else the key.
    static std::string name(const std::string& key, const std::optional<Snapshot>&,
                            const std::optional<std::vector<InstalledApp>>& installed);
    static QString help(double cpuHogShare);
    enum class Hint { none, notificationsOff, unavailable };
    static Hint hint(const AlertInbox&);
    // The desktop's notification settings page as a program and its arguments (GNOME's, else KDE's),
    // found with `find` (a program name to its full path, empty when missing); absent where there is none.
    static std::optional<QStringList> notificationSettings(const std::function<QString(const QString&)>& find);

    void setInstalled(std::vector<InstalledApp>);
    // Opens the add sheet; for tests and the screens.
    QWidget* openPicker();

  protected:
    void showEvent(QShowEvent*) override;

  private:
    void rebuild();
    void change(const std::function<void(UsageAlerts&)>&);

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<AlertInbox> inbox_;
    std::shared_ptr<MainQueue> queue_;
    std::string home_;
    std::optional<std::vector<InstalledApp>> installed_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    QPointer<QWidget> addButton_; // Never alert for's Add button while shown
    std::vector<std::pair<Observers*, Observers::Token>> watching_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<QStringList> settingsPage_;
};

} // namespace sweeply
