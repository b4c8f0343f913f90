#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

namespace quorvane {

// Time as the background threads see it. Wall time is seconds since the Unix epoch with
// fraction; monotonic time only measures spans. `sleep_for` returns early, with false, once
// `interrupt` has been called, and every later sleep returns at once: quitting wakes every
// sleeper without waiting out its tick.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double wall_now() = 0;
  virtual double monotonic_now() = 0;
  virtual bool sleep_for(double seconds) = 0;
  // Sleeps until the wall clock reads `epoch_seconds`, or until `woken` returns true: it is asked
  // at the start and again at every `wake_sleepers`. The deadline is wall time, so a wall clock
  // set forward, or one that ran on while the machine was suspended, ends the sleep once it has
  // passed the deadline. Returns false once `interrupt` has been called, like sleep_for.
  virtual bool sleep_until(double epoch_seconds, const std::function<bool()>& woken) = 0;
  // Has every sleep_until ask its `woken` again; plain sleeps sleep on.
  virtual void wake_sleepers() = 0;
  virtual void interrupt() = 0;
};

// The UTC time point of a wall-clock reading.
std::chrono::system_clock::time_point to_time_point(double epoch_seconds);

// Uniform random numbers.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double uniform(double lo, double hi) = 0;
};

class RealClock final : public Clock {
 public:
  double wall_now() override;
  double monotonic_now() override;
  bool sleep_for(double seconds) override;
  bool sleep_until(double epoch_seconds, const std::function<bool()>& woken) override;
  void wake_sleepers() override;
  void interrupt() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

class RealRandom final : public RandomSource {
 public:
  RealRandom();
  double uniform(double lo, double hi) override;

 private:
  std::mutex mu_;
  std::mt19937_64 gen_;
};

// Simulated time for tests and benchmarks: time moves only when a sleep or the test moves it.
// In auto-advance mode a sleep moves the time forward by its length and returns at once. In
// manual mode a sleep blocks until `advance` has moved the time past its end, or until
// `interrupt`. Every requested sleep is recorded; a sleep_until as its length from the time it
// began. A sleep_until woken at its start takes no time, also in auto-advance mode.
class SimClock final : public Clock {
 public:
  explicit SimClock(double start_epoch_seconds, bool auto_advance = true);

  double wall_now() override;
  double monotonic_now() override;
  bool sleep_for(double seconds) override;
  bool sleep_until(double epoch_seconds, const std::function<bool()>& woken) override;
  void wake_sleepers() override;
  void interrupt() override;

  void set_now(double epoch_seconds);
  void advance(double seconds);
  // Sets the wall clock `seconds` forward (back when negative) and leaves monotonic time as it
  // is, as setting the computer's clock does; sleep_until deadlines follow the wall clock.
  void jump_wall(double seconds);
  // Blocks until `n` threads are inside a manual-mode sleep.
  void wait_for_sleepers(int n);
  // Blocks until the `n`-th sleep (counted from 1) has begun and a sleeper is waiting in it or a
  // later one: time advanced after this is seen by that sleep.
  void wait_for_sleep(size_t n);
  std::vector<double> sleeps();
  // Called after every sleep, outside the clock's lock, on the sleeping thread.
  void on_sleep(std::function<void(double)> hook);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  double now_;              // monotonic
  double wall_offset_ = 0;  // wall time minus monotonic time
  bool auto_advance_;
  bool interrupted_ = false;
  int sleepers_ = 0;
  std::vector<double> sleeps_;
  std::function<void(double)> hook_;
};

// Fixed answers for tests, in turn; the last one repeats.
class SequenceRandom final : public RandomSource {
 public:
  explicit SequenceRandom(std::vector<double> values) : values_(std::move(values)) {}
  double uniform(double lo, double hi) override;

 private:
  std::mutex mu_;
  std::vector<double> values_;
  size_t next_ = 0;
};

}  // namespace quorvane
