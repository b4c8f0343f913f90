// The scheduler over a simulated day with a full watch list (30 items), and one full refresh of
// 30 items against sources that answer after 100 ms.
#include "providers/sources.h"
#include "scheduler/refresh.h"
#include "watch_day.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace quorvane;

// Answers every code with the same quote after a fixed real latency.
class DelayedSource final : public QuoteProvider {
 public:
  DelayedSource(const char* name, std::chrono::milliseconds delay) : name_(name), delay_(delay) {}
  std::optional<Quote> get_quote(const std::string&) override {
    if (delay_.count() > 0)
      std::this_thread::sleep_for(delay_);
    return Quote{101, 100, 1000};
  }
  const char* class_name() const override { return name_; }

 private:
  const char* name_;
  std::chrono::milliseconds delay_;
};

using bench::hours;
using bench::thirty_items;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

struct Rig {
  explicit Rig(Clock& clock, std::chrono::milliseconds delay)
      : sched(RefreshContext{quotes, ui_commands, pool, running, [this] { return config.load(); },
                             [this](const std::string& m) { return sources.for_market(m); },
                             [](const WatchItem&, double, double) {}, hours, clock, random}) {
    sources.kr = std::make_unique<DelayedSource>("QuoteProviderKR", delay);
    sources.us = std::make_unique<DelayedSource>("QuoteProviderUS", delay);
    sources.index = std::make_unique<DelayedSource>("QuoteProviderIndex", delay);
    AppConfig c;
    c.watchlist = thirty_items();
    config.publish(c);
  }
  ~Rig() { pool.join(); }

  QuoteStore quotes;
  UiCommandQueue ui_commands;
  ThreadPool pool{6};
  std::atomic<bool> running{true};
  ConfigCell config;
  RealRandom random;
  Sources sources;
  RefreshScheduler sched;
};

// One simulated day (a Monday, UTC) of scheduler ticks. Each tick's single refresh finishes
// before the next tick, as it does when a fetch takes less than a tick. Counters per day:
// wake-ups of the scheduler thread, fetches submitted, CPU seconds of the ticks themselves
// (scan and submission, on the scheduler thread) and of the whole process (fetches included).
void BM_SchedulerDay30Items(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  constexpr double MONDAY = 1781481600.0;  // 2026-06-15 00:00 UTC
  double wakeups = 0, fetches = 0, tick_cpu = 0, proc_cpu = 0;
  for (auto _ : state) {
    SimClock clock(MONDAY);
    Rig rig(clock, std::chrono::milliseconds(0));
    const double proc0 = process_cpu_seconds();
    size_t posted = 0;
    while (clock.wall_now() < MONDAY + 86400) {
      const double t0 = thread_cpu_seconds();
      const auto tick = rig.sched.tick();
      tick_cpu += thread_cpu_seconds() - t0;
      if (tick.submitted) {
        ++fetches;
        ++posted;
        while (rig.ui_commands.size() < posted)
          std::this_thread::yield();
      }
      clock.sleep_for(tick.sleep);
      ++wakeups;
    }
    proc_cpu += process_cpu_seconds() - proc0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wakeups_per_day"] = wakeups / n;
  state.counters["fetches_per_day"] = fetches / n;
  state.counters["tick_cpu_s_per_day"] = tick_cpu / n;
  state.counters["tick_cpu_us_per_wakeup"] = tick_cpu / wakeups * 1e6;
  state.counters["process_cpu_s_per_day"] = proc_cpu / n;
}
BENCHMARK(BM_SchedulerDay30Items)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// One full refresh of 30 items whose sources answer after 100 ms, until its last result is
// written. arg 0: started from a thread of its own; arg 1: started on the pool as the program
// starts it. Either way the refresh holds no thread while its fetches run: six pool threads
// fetch in five waves (0.5 s floor).
void BM_FullRefresh30Items100ms(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  RealClock clock;
  Rig rig(clock, std::chrono::milliseconds(100));
  for (auto _ : state) {
    std::promise<void> ended;
    auto start = [&] { rig.sched.refresh_all([&] { ended.set_value(); }); };
    if (state.range(0) == 0)
      start();
    else
      rig.pool.submit(start);
    ended.get_future().wait();
  }
}
BENCHMARK(BM_FullRefresh30Items100ms)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
