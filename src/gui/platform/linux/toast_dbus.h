#pragma once

#include "platform/toast.h"

#include <QDBusConnection>

#include <mutex>

namespace quorvane::platform {

// Desktop toasts through org.freedesktop.Notifications on the session D-Bus.
class DbusToastNotifier final : public ToastNotifier {
 public:
  static constexpr int EXPIRE_MS = 5000;

  DbusToastNotifier();
  explicit DbusToastNotifier(QDBusConnection bus);

  // True when the bus is reachable and a notification service answers (starting it if the bus
  // can activate one).
  bool probe() override;
  // Throws std::runtime_error with the bus's error when the service does not take the toast.
  void show(const std::string& title, const std::string& msg) override;

 private:
  std::mutex mu_;  // one call on the connection at a time, whatever thread asks
  QDBusConnection bus_;
  bool markup_ = false;  // the service reads the body as markup: plain text must be escaped
};

}  // namespace quorvane::platform
