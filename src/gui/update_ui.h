#pragma once

#include "service/update_check.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace quorvane {

class Dialogs;
class ProgressWindow;

// The update check's boxes and progress window on the UI thread. Each step is posted to the
// application object's thread as a zero-delay call, so steps run there in the order they were
// made. The boxes go through `dialogs`, which must outlive every posted step, and belong to the
// window `owner` gives (on the UI thread; null for none). A wait for the UI thread gives up
// with UpdateAbandoned once `keep_waiting` turns false (checked ten times a second); without it
// a wait has no limit.
class QtUpdateUi final : public UpdateUi {
 public:
  QtUpdateUi(Dialogs& dialogs, std::function<QWidget*()> owner,
             std::function<bool()> keep_waiting = {});

  void show_information(const std::string& title, const std::string& text) override;
  void show_error(const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  void open_progress(bool determinate) override;
  void set_progress(long long percent) override;
  void close_progress() override;

  // The progress window while it is open (UI thread).
  ProgressWindow* progress_window() const;

 private:
  struct State;
  struct Pending;
  void post_(std::function<void(State&)> step);
  void wait_(Pending& pending);

  std::shared_ptr<State> state_;
  std::function<bool()> keep_waiting_;
};

}  // namespace quorvane
