/*
 * Picks tray messages on Windows and passes on the getter that finds the icon later.
 */
#include "gui/platform/desktop_toast.h"

#include "gui/platform/windows/toast_tray.h"

namespace quorvane::platform {

std::unique_ptr<ToastNotifier> make_desktop_notifier(std::function<QSystemTrayIcon*()> tray_icon) {
  return std::make_unique<TrayToastNotifier>(std::move(tray_icon));
}

}  // namespace quorvane::platform
