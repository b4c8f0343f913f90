/*
 * Picks D-Bus notifications on Linux; the tray icon getter is unused, hence unnamed.
 */
#include "gui/platform/desktop_toast.h"

#include "gui/platform/linux/toast_dbus.h"

namespace quorvane::platform {

std::unique_ptr<ToastNotifier> make_desktop_notifier(std::function<QSystemTrayIcon*()>) {
  return std::make_unique<DbusToastNotifier>();
}

}  // namespace quorvane::platform
