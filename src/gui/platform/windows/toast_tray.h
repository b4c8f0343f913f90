#pragma once

#include "platform/toast.h"

#include <functional>

class QSystemTrayIcon;

namespace quorvane::platform {

// Desktop toasts as the tray icon's message balloon. The icon belongs to the application object
// and is made after the notifier, so it is asked for at every toast.
class TrayToastNotifier final : public ToastNotifier {
 public:
  static constexpr int EXPIRE_MS = 5000;

  explicit TrayToastNotifier(std::function<QSystemTrayIcon*()> tray_icon);

  bool probe() override;
  // Callable from any thread: the message is shown on the UI thread.
  void show(const std::string& title, const std::string& msg) override;

 private:
  std::function<QSystemTrayIcon*()> tray_icon_;
};

}  // namespace quorvane::platform
