// The scheduler over a simulated day with a full watch list (30 items), over a simulated week
// of the real sessions and holidays (the hours alone beside the sessions), and one full refresh
// of 30 items against sources that answer after 100 ms.
#include "providers/sources.h"
#include "scheduler/refresh.h"
#include "watch_day.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <sys/resource.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// One request a source of the week answered.
struct Request {
  std::string code;
  double at = 0;
  bool extended = false;
};

// Answers every code at once and records the request on the simulated clock.
class RecordingSource final : public QuoteProvider {
 public:
  RecordingSource(const char* name, Clock& clock, std::mutex& mu, std::vector<Request>& requests)
      : name_(name), clock_(clock), mu_(mu), requests_(requests) {}
  std::optional<Quote> get_quote(const std::string& code) override { return note(code, false); }
  std::optional<Quote> get_extended_quote(const std::string& code) override {
    return note(code, true);
  }
  const char* class_name() const override { return name_; }

 private:
  std::optional<Quote> note(const std::string& code, bool extended) {
    std::lock_guard lk(mu_);
    requests_.push_back({code, clock_.wall_now(), extended});
    return Quote{101, 100, 1000};
  }
  const char* name_;
  Clock& clock_;
  std::mutex& mu_;
  std::vector<Request>& requests_;
};

// Monday 2026-06-01 00:00 in Seoul. The week's Wednesday, 2026-06-03, is a KRX holiday (the
// local elections) on which New York trades.
constexpr double WEEK_START = 1780239600.0;  // 2026-05-31 15:00 UTC
constexpr int WEEK_DAYS = 7;
constexpr const char* DAY_NAMES[WEEK_DAYS] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr const char* KIND_NAMES[3] = {"kr", "us", "index"};

int kind_of(const std::string& market) {
  return market == "KR" ? 0 : market == "US" ? 1 : 2;
}

struct WeekFigures {
  // Fetches per item of each kind on each day in Seoul (Monday first).
  std::array<std::array<double, WEEK_DAYS>, 3> per_item_day{};
  // The most fetches one item of each kind got in one stretch outside all sessions of its
  // market, and in one night (a closed stretch shorter than a day: no weekend or holiday in it).
  std::array<double, 3> most_in_closed_stretch{};
  std::array<double, 3> most_in_one_night{};
  double fetches = 0, extended = 0, wakeups = 0, tick_cpu = 0, process_cpu = 0;
  // The same on the Sunday in Seoul, when every market is closed all day.
  double sunday_wakeups = 0, sunday_tick_cpu = 0, sunday_process_cpu = 0;
  bool stalled = false;
};

// The start-up full refresh, then a week of the scheduler loop as it drives itself: a tick;
// after a tick that submitted nothing, a sleep until quiet_until(). The real hours, and with
// `sessions` the real sessions, both from the calendars beside the binary.
WeekFigures run_week(bool sessions) {
  const std::vector<WatchItem> items = bench::week_items();
  SimClock clock(WEEK_START);
  std::mutex mu;
  std::vector<Request> requests;
  QuoteStore quotes;
  UiCommandQueue ui_commands;
  // The UI thread's part: told when the queue gains work, it takes the commands.
  std::counting_semaphore<> posted(0);
  ui_commands.set_on_first([&posted] { posted.release(); });
  ThreadPool pool(6);
  std::atomic<bool> running{true};
  ConfigCell config;
  RealRandom random;
  Sources sources;
  sources.kr = std::make_unique<RecordingSource>("QuoteProviderKR", clock, mu, requests);
  sources.us = std::make_unique<RecordingSource>("QuoteProviderUS", clock, mu, requests);
  sources.index = std::make_unique<RecordingSource>("QuoteProviderIndex", clock, mu, requests);
  AppConfig c;
  c.watchlist = items;
  config.publish(c);
  RefreshScheduler sched(
      RefreshContext{quotes, ui_commands, pool, running, [&config] { return config.load(); },
                     [&sources](const std::string& m) { return sources.for_market(m); },
                     [](const WatchItem&, double, double) {}, bench::real_hours, clock, random,
                     sessions ? SessionFn(bench::real_session) : SessionFn()});
  auto take_commands = [&] {
    posted.acquire();
    while (ui_commands.try_pop()) {
    }
  };

  WeekFigures f;
  const double proc0 = process_cpu_seconds();
  std::promise<void> ended;
  sched.refresh_all([&] { ended.set_value(); });
  ended.get_future().wait();
  take_commands();
  const double week_end = WEEK_START + WEEK_DAYS * 86400.0;
  const double sunday = WEEK_START + 6 * 86400.0;
  std::optional<double> sunday_proc0;
  int idle_loops = 0;
  while (clock.wall_now() < week_end) {
    const bool on_sunday = clock.wall_now() >= sunday;
    if (on_sunday && !sunday_proc0)
      sunday_proc0 = process_cpu_seconds();
    const double t0 = thread_cpu_seconds();
    const auto tick = sched.tick();
    std::optional<double> quiet;
    if (!tick.submitted)
      quiet = sched.quiet_until();
    const double tick_cpu = thread_cpu_seconds() - t0;
    f.tick_cpu += tick_cpu;
    ++f.wakeups;
    if (on_sunday) {
      f.sunday_tick_cpu += tick_cpu;
      ++f.sunday_wakeups;
    }
    if (tick.submitted) {
      take_commands();
      idle_loops = 0;
    }
    if (quiet) {
      // A loop that neither fetches nor lets time pass would spin for ever.
      if (*quiet <= clock.wall_now() && ++idle_loops > 1000) {
        f.stalled = true;
        break;
      }
      clock.sleep_until(*quiet, [] { return false; });
    } else {
      clock.sleep_for(tick.sleep);
    }
  }
  const double proc_end = process_cpu_seconds();
  pool.join();
  f.process_cpu = proc_end - proc0;
  if (sunday_proc0)
    f.sunday_process_cpu = proc_end - *sunday_proc0;

  std::map<std::string, std::string> market_of_code;
  std::array<int, 3> items_of_kind{};
  for (const WatchItem& item : items) {
    market_of_code[item.code] = item.market;
    ++items_of_kind[kind_of(item.market)];
  }
  std::map<std::pair<std::string, std::int64_t>, int> in_stretch;
  for (const Request& r : requests) {
    const std::string& market = market_of_code.at(r.code);
    const int kind = kind_of(market);
    const int day = static_cast<int>(std::floor((r.at - WEEK_START) / 86400));
    if (day >= 0 && day < WEEK_DAYS)
      ++f.per_item_day[kind][day];
    ++f.fetches;
    f.extended += r.extended;
    const SessionState s = bench::real_session(market, to_time_point(r.at));
    if (s.trading())
      continue;
    const int n = ++in_stretch[{r.code, s.since.time_since_epoch().count()}];
    f.most_in_closed_stretch[kind] = std::max(f.most_in_closed_stretch[kind], double(n));
    if (s.until - s.since < std::chrono::hours(24))
      f.most_in_one_night[kind] = std::max(f.most_in_one_night[kind], double(n));
  }
  for (int k = 0; k < 3; ++k) {
    for (double& v : f.per_item_day[k])
      v /= items_of_kind[k];
  }
  return f;
}

// arg 0: today's pacing by the hours alone; arg 1: by the sessions.
void BM_SchedulerWeek30Items(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  WeekFigures f;
  for (auto _ : state)
    f = run_week(state.range(0) == 1);
  if (f.stalled) {
    state.SkipWithError("the loop stopped advancing time");
    return;
  }
  for (int k = 0; k < 3; ++k) {
    for (int d = 0; d < WEEK_DAYS; ++d)
      state.counters[std::string("per_item_") + KIND_NAMES[k] + "_" + DAY_NAMES[d]] =
          f.per_item_day[k][d];
    state.counters[std::string("most_in_closed_stretch_") + KIND_NAMES[k]] =
        f.most_in_closed_stretch[k];
    state.counters[std::string("most_in_one_night_") + KIND_NAMES[k]] = f.most_in_one_night[k];
  }
  state.counters["fetches"] = f.fetches;
  state.counters["extended_fetches"] = f.extended;
  state.counters["wakeups"] = f.wakeups;
  state.counters["tick_cpu_s"] = f.tick_cpu;
  state.counters["process_cpu_s"] = f.process_cpu;
  state.counters["sunday_wakeups"] = f.sunday_wakeups;
  state.counters["sunday_tick_cpu_s"] = f.sunday_tick_cpu;
  state.counters["sunday_process_cpu_s"] = f.sunday_process_cpu;
}
BENCHMARK(BM_SchedulerWeek30Items)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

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
