/*
 * Carries the update check's questions and progress from its worker thread to Qt's UI thread. Each
 * call becomes a step that post_ queues, and the steps share one State. Most calls return at once;
 * ask_yes_no and open_progress block in wait_ until their step has filled in a Pending. Those two
 * must not be called on the UI thread, which could not run the step while it waits. State and
 * Pending are held by shared pointers, so a step that runs after its caller has given up still
 * finds them.
 */
#include "gui/update_ui.h"

#include "gui/dialogs.h"
#include "gui/progress_window.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quorvane {

// Used on the UI thread only, by the posted steps.
struct QtUpdateUi::State {
  Dialogs* dialogs;
  std::function<QWidget*()> owner;
  // Turns null by itself when the window is destroyed, which the user can cause at any time by
  // closing it.
  QPointer<ProgressWindow> window;

  QWidget* owner_widget() const { return owner ? owner() : nullptr; }
};

// A step the worker waits for: the UI thread fills in the outcome.
struct QtUpdateUi::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool yes = false;
  std::string failure;

  // The outcome is written under the lock together with done, so a waiter that sees done also sees
  // the answer and the reason.
  void finish(bool answer, std::string why = {}) {
    {
      std::lock_guard lk(mu);
      done = true;
      yes = answer;
      failure = std::move(why);
    }
    cv.notify_all();
  }
};

QtUpdateUi::QtUpdateUi(Dialogs& dialogs, std::function<QWidget*()> owner,
                       std::function<bool()> keep_waiting)
    : state_(std::make_shared<State>(State{&dialogs, std::move(owner), {}})),
      keep_waiting_(std::move(keep_waiting)) {}

// Queues the step even when called on the UI thread, so it never runs inside the call. Without an
// application object, or when Qt refuses the call, no step would ever run, and the exception tells
// the caller so.
void QtUpdateUi::post_(std::function<void(State&)> step) {
  QCoreApplication* app = QCoreApplication::instance();
  const bool posted = app != nullptr && QMetaObject::invokeMethod(
                                            app,
                                            [state = state_, step = std::move(step)] {
                                              try {
                                                step(*state);
                                              } catch (...) {
                                                // A box that fails must not end the event loop.
                                              }
                                            },
                                            Qt::QueuedConnection);
  if (!posted)
    throw UpdateAbandoned();
}

// Tests done before anything else, so an answer that has arrived counts even if keep_waiting_ has
// turned false. The loop also absorbs wake-ups without an outcome. keep_waiting_ runs with the
// lock held and should be quick, as finish needs the same lock.
void QtUpdateUi::wait_(Pending& pending) {
  std::unique_lock lk(pending.mu);
  while (!pending.done) {
    if (!keep_waiting_) {
      pending.cv.wait(lk);
      continue;
    }
    if (!keep_waiting_())
      throw UpdateAbandoned();
    pending.cv.wait_for(lk, std::chrono::milliseconds(100));
  }
}

void QtUpdateUi::show_information(const std::string& title, const std::string& text) {
  post_([title, text](State& s) { s.dialogs->show_information(s.owner_widget(), title, text); });
}

void QtUpdateUi::show_error(const std::string& title, const std::string& text) {
  post_([title, text](State& s) { s.dialogs->show_error(s.owner_widget(), title, text); });
}

bool QtUpdateUi::ask_yes_no(const std::string& title, const std::string& text) {
  auto pending = std::make_shared<Pending>();
  post_([pending, title, text](State& s) {
    bool yes = false;
    try {
      yes = s.dialogs->ask_yes_no(s.owner_widget(), title, text);
    } catch (...) {
      // A box that could not be asked is no yes.
    }
    // Reached after a failed box too; without it the worker could wait forever.
    pending->finish(yes);
  });
  wait_(*pending);
  return pending->yes;
}

// Waits so that a window that could not be created is reported to the caller as an exception on
// its own thread, with the reason carried over as text.
void QtUpdateUi::open_progress(bool determinate) {
  auto pending = std::make_shared<Pending>();
  post_([pending, determinate](State& s) {
    try {
      auto* win = new ProgressWindow(determinate, s.owner_widget());
      s.window = win;
      win->show();
      pending->finish(true);
    } catch (const std::exception& e) {
      pending->finish(false, e.what());
    } catch (...) {
      pending->finish(false, "unknown failure");
    }
  });
  wait_(*pending);
  if (!pending->yes)
    throw std::runtime_error("cannot open the progress window: " + pending->failure);
}

void QtUpdateUi::set_progress(long long percent) {
  post_([percent](State& s) {
    // The user may have closed the window; the download goes on without it.
    if (ProgressWindow* win = s.window.data())
      win->set_percent(percent);
  });
}

// Closing also destroys the window, after which the pointer reads null and further progress steps
// do nothing.
void QtUpdateUi::close_progress() {
  post_([](State& s) {
    if (ProgressWindow* win = s.window.data())
      win->close();
  });
}

ProgressWindow* QtUpdateUi::progress_window() const {
  return state_->window.data();
}

}  // namespace quorvane
