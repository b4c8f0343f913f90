#pragma once

#include "platform/toast.h"

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace quorvane::platform {

// This desktop's toast notifier. `tray_icon` gives the program's tray icon once it exists, for
// desktops whose toasts are the tray icon's messages.
std::unique_ptr<ToastNotifier> make_desktop_notifier(std::function<QSystemTrayIcon*()> tray_icon);

}  // namespace quorvane::platform
