#pragma once
// Spoken announcements and the window's toaster, found from any widget below the window root.
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace sweeply {

class Toaster;

// Posts `text` to assistive technology as an alert from `source`.
void announce(QWidget* source, const QString& text);
// Sees every announcement (tests); empty to stop.
void setAnnouncementHook(std::function<void(const QString&)>);

// The toaster of the window root above `w`, or Toaster::none() when the root has none.
std::shared_ptr<Toaster> toasterOf(const QWidget* w);
void setToaster(QWidget* root, std::shared_ptr<Toaster>);

} // namespace sweeply
