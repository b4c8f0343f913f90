/*
 * Supplies wall time, monotonic time, interruptible sleeps and random numbers, from the system or
 * from values a test controls. Sleepers wait on a condition variable under the clock's mutex;
 * interrupt and the simulated time setters change state under that mutex and then notify every
 * waiter, which rechecks its own condition. Interruption is permanent: nothing resets the flag, so
 * later sleeps return false. The simulated clock stores monotonic time and an offset, and wall
 * time is their sum.
 */
#include "util/clock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

std::chrono::system_clock::time_point to_time_point(double epoch_seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(epoch_seconds)));
}

double RealClock::wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double RealClock::monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool RealClock::sleep_for(double seconds) {
  std::unique_lock lk(mu_);
  // Written as a negated comparison so that NaN also returns here instead of reaching the duration
  // cast.
  if (!(seconds > 0))
    return !interrupted_;
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  cv_.wait_until(lk, until, [this] { return interrupted_; });
  return !interrupted_;
}

// woken runs with mu_ held, so it must not call back into this clock.
bool RealClock::sleep_until(double epoch_seconds, const std::function<bool()>& woken) {
  std::unique_lock lk(mu_);
  // A system_clock deadline follows the wall clock: set forward, or run on through a suspend,
  // it ends the wait when it passes the deadline.
  cv_.wait_until(lk, to_time_point(epoch_seconds), [&] { return interrupted_ || woken(); });
  return !interrupted_;
}

void RealClock::wake_sleepers() {
  { std::lock_guard lk(mu_); }  // a sleeper between its check and its wait sees the change
  cv_.notify_all();
}

void RealClock::interrupt() {
  {
    std::lock_guard lk(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

RealRandom::RealRandom() : gen_(std::random_device{}()) {}

double RealRandom::uniform(double lo, double hi) {
  std::lock_guard lk(mu_);
  return std::uniform_real_distribution<double>(lo, hi)(gen_);
}

SimClock::SimClock(double start_epoch_seconds, bool auto_advance)
    : now_(start_epoch_seconds), auto_advance_(auto_advance) {}

double SimClock::wall_now() {
  std::lock_guard lk(mu_);
  return now_ + wall_offset_;
}

double SimClock::monotonic_now() {
  std::lock_guard lk(mu_);
  return now_;
}

bool SimClock::sleep_for(double seconds) {
  std::function<void(double)> hook;
  bool woke_normally;
  {
    std::unique_lock lk(mu_);
    sleeps_.push_back(seconds);
    // Copied under the lock and called after its release, so a hook may call this clock's methods.
    hook = hook_;
    if (auto_advance_) {
      if (!interrupted_)
        now_ += std::max(0.0, seconds);
    } else {
      // Measured on now_ without wall_offset_, so jump_wall neither shortens nor lengthens this
      // sleep.
      const double until = now_ + seconds;
      ++sleepers_;
      // wait_for_sleepers and wait_for_sleep wait on the same condition variable and must recheck
      // now that the counts have changed.
      cv_.notify_all();
      cv_.wait(lk, [&] { return interrupted_ || now_ >= until; });
      --sleepers_;
    }
    woke_normally = !interrupted_;
  }
  if (hook)
    hook(seconds);
  return woke_normally;
}

bool SimClock::sleep_until(double epoch_seconds, const std::function<bool()>& woken) {
  std::function<void(double)> hook;
  bool woke_normally;
  double seconds;
  {
    std::unique_lock lk(mu_);
    seconds = std::max(0.0, epoch_seconds - (now_ + wall_offset_));
    sleeps_.push_back(seconds);
    hook = hook_;
    if (auto_advance_) {
      // The wall deadline is converted to monotonic time: with now_ 100, offset 50 and deadline
      // 170, a sleep of 20 is recorded and now_ becomes 120. The max keeps a past deadline from
      // moving time back.
      if (!interrupted_ && !woken())
        now_ = std::max(now_, epoch_seconds - wall_offset_);
    } else {
      ++sleepers_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return interrupted_ || now_ + wall_offset_ >= epoch_seconds || woken(); });
      --sleepers_;
    }
    woke_normally = !interrupted_;
  }
  if (hook)
    hook(seconds);
  return woke_normally;
}

void SimClock::wake_sleepers() {
  { std::lock_guard lk(mu_); }
  cv_.notify_all();
}

void SimClock::interrupt() {
  {
    std::lock_guard lk(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

void SimClock::set_now(double epoch_seconds) {
  {
    std::lock_guard lk(mu_);
    // The offset stays: with offset 50, set_now(200) stores 150 and wall_now reads 200.
    now_ = epoch_seconds - wall_offset_;
  }
  cv_.notify_all();
}

void SimClock::jump_wall(double seconds) {
  {
    std::lock_guard lk(mu_);
    wall_offset_ += seconds;
  }
  cv_.notify_all();
}

void SimClock::advance(double seconds) {
  {
    std::lock_guard lk(mu_);
    now_ += seconds;
  }
  cv_.notify_all();
}

void SimClock::wait_for_sleepers(int n) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return sleepers_ >= n; });
}

void SimClock::wait_for_sleep(size_t n) {
  std::unique_lock lk(mu_);
  // sleepers_ rises only in manual mode, so with auto-advance this would never return.
  cv_.wait(lk, [&] { return sleeps_.size() >= n && sleepers_ > 0; });
}

std::vector<double> SimClock::sleeps() {
  std::lock_guard lk(mu_);
  return sleeps_;
}

void SimClock::on_sleep(std::function<void(double)> hook) {
  std::lock_guard lk(mu_);
  hook_ = std::move(hook);
}

// Ignores the bounds: values 0.2 and 0.7 give 0.2, 0.7, 0.7 and so on.
double SequenceRandom::uniform(double, double) {
  std::lock_guard lk(mu_);
  if (values_.empty())
    throw std::logic_error("SequenceRandom has no values");
  const double v = values_[std::min(next_, values_.size() - 1)];
  ++next_;
  return v;
}

}  // namespace quorvane
