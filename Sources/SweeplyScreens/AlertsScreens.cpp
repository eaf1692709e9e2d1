// The alerts settings section with fixture settings.
#include <QTemporaryDir>
#include <filesystem>
#include <QVBoxLayout>

#include "Alerts/AlertsSection.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

// The section in a padded frame of the width the Settings pane gives it.
QWidget* section(bool on, bool notificationsOff, bool unavailable, std::vector<std::string> never) {
    static QTemporaryDir dirs; // each screen's engine reads and saves its own settings here
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / std::to_string(n++);
    std::filesystem::create_directories(dir);
    auto queue = std::make_shared<ManualQueue>();
    auto engine = Engine::create(Store{dir}, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(),
                                 nullptr, queue);
    Config c = engine->config();
    c.usageAlerts.on = on;
    c.usageAlerts.appCPUCores = 3;
    c.usageAlerts.never = std::move(never);
    engine->update(c);
    auto inbox = std::make_shared<AlertInbox>();
    inbox->setNotificationsOff(notificationsOff);
    inbox->setUnavailable(unavailable);

    auto* frame = new QWidget;
    frame->setFixedWidth(560);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(16, 16, 16, 16);
    auto* s = new AlertsSection(engine, inbox, queue, "");
    s->setInstalled({{"org.example.Paint", "Paint", "/usr/share/applications/org.example.Paint.desktop"}});
    v->addWidget(s);
    v->addStretch(1);
    return frame;
}

const AddScreen alertsOn("alerts-section", [] {
    return section(true, false, true, {"org.example.Paint", "org.example.Deleted"});
});
const AddScreen alertsOff("alerts-section-off", [] { return section(false, true, true, {}); });

} // namespace
