#pragma once
// The floating guide that waits for a permission to turn on, and the re-probes around it: the
// recheck when the app becomes active, the throttled disk rescan and the Downloads "Ask again".
// Main thread only; folder probes run on a background queue and come back before any state changes.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Engine/Engine.hpp"
#include "Shell/PermissionGuide.hpp"

class QTimer;

namespace sweeply {

class SerialQueue;
class Toaster;

struct GuideHooks {
    std::shared_ptr<Engine> engine;
    Engine::Clock now = currentDate;
    std::function<bool(PermissionGuide::DraggedPermission)> isOn;
    std::function<void()> sample;   // absent until there is a sampler
    std::function<void()> scanDisk; // a new disk scan into the engine
    // Off the main thread, then back on it. Tests run both at once.
    std::function<void(std::function<void()>)> background;
    std::function<void(std::function<void()>)> main;
    std::string trash;     // the folder the Trash probe lists
    std::string downloads; // likewise for Downloads
    bool panel = true;     // without, the guide is only its poll (tests)
};

class PermissionGuideHost : public QObject {
  public:
    using Permission = PermissionGuide::DraggedPermission;
    explicit PermissionGuideHost(GuideHooks, QObject* parent = nullptr);
    ~PermissionGuideHost() override;

    // Replaces any guide shown, then polls every second until the permission is on or 300 s passed.
    void open(Permission, std::shared_ptr<Toaster>);
    void close();
    // One tick of the poll; the timer calls it.
    void poll();
    // The app became active: sample again, and probe the folders the last disk scan could not read.
    void recheck();
    void requestRescan(bool explicitly);
    // Lists Downloads again off the main thread, reports whether that worked, then asks for a rescan.
    void askDownloadsAgain(std::function<void(bool)> done);

    bool shown() const { return watching_.has_value(); }
    std::optional<Permission> watching() const { return watching_; }
    QWidget* panel() const { return panel_; }
    bool checking() const { return checking_; }
    const PermissionGuide::RescanGate& gate() const { return gate_; }

  private:
    GuideHooks hooks_;
    std::unique_ptr<SerialQueue> queue_;
    QTimer* poll_;
    QPointer<QWidget> panel_;
    std::optional<Permission> watching_;
    PermissionGuide::GuideClock clock_{};
    std::shared_ptr<Toaster> toaster_;
    bool checking_ = false;
    PermissionGuide::RescanGate gate_;
};

// The guide panel's content for one permission: what to do on this desktop, and that it closes itself.
QWidget* makeGuidePanel(PermissionGuide::DraggedPermission, const std::string& folder, std::function<void()> close);

} // namespace sweeply
