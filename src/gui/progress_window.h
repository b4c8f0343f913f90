#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace quorvane {

// The window of an update's download: a label over a 300 px bar, fixed in size, holding the
// application's input while it is open. Its close button destroys it; the download goes on.
//
// A bar whose download has no known size shows an empty trough that never moves: Qt's own
// indeterminate bar (a range of 0 to 0) is always animated.
class ProgressWindow : public QWidget {
 public:
  ProgressWindow(bool determinate, QWidget* owner);

  // Sets the bar's value; a value outside 0 to 100 leaves it as it was.
  void set_percent(long long percent);

  bool determinate() const { return determinate_; }
  QLabel* label() const { return label_; }
  QProgressBar* bar() const { return bar_; }

 private:
  bool determinate_;
  QLabel* label_;
  QProgressBar* bar_;
};

}  // namespace quorvane
