#pragma once

#include <memory>
#include <string>

namespace quorvane::platform {

// A desktop toast notifier. `probe` runs once at start-up; `show` may be called from any thread
// and reports the notifier's failures by throwing.
class ToastNotifier {
 public:
  virtual ~ToastNotifier() = default;
  virtual bool probe() = 0;
  virtual void show(const std::string& title, const std::string& msg) = 0;
};

// The notifier of a desktop without one: the probe says no, so no toast is ever shown.
class NoToastNotifier final : public ToastNotifier {
 public:
  bool probe() override { return false; }
  void show(const std::string&, const std::string&) override {}
};

}  // namespace quorvane::platform
