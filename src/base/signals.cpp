#include "base/signals.h"

#include <atomic>
#include <csignal>

namespace quorvane {

namespace {
std::atomic<bool> quit_signal_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_quit_signal(int) {
  quit_signal_pending.store(true, std::memory_order_relaxed);
}
}  // namespace

void install_quit_signals() {
  std::signal(SIGTERM, on_quit_signal);
  std::signal(SIGINT, on_quit_signal);
}

bool take_quit_signal() {
  return quit_signal_pending.exchange(false, std::memory_order_relaxed);
}

}  // namespace quorvane
