// session_at over the shipped calendars, as the scheduler and the rows call it: during a session
// (the state found on the day itself) and on a holiday weekend (searches over several days),
// and the first read of a calendar file.
#include "base/paths.h"
#include "markets/sessions.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace std::chrono;

// 2026-12-16 10:00 KST, a Wednesday in a session; 2026-12-26 12:00 KST, the Saturday after
// 성탄절 (the stretch runs from Thursday's close to Monday's opening).
constexpr sys_seconds IN_SESSION{sys_days{2026y / December / 16} + 1h};
constexpr sys_seconds HOLIDAY_WEEKEND{sys_days{2026y / December / 26} + 3h};

void BM_SessionAt(benchmark::State& state, quorvane::Venue venue, sys_seconds instant) {
  benchmark::DoNotOptimize(quorvane::session_at(venue, instant));  // reads the file once
  seconds step{0};
  for (auto _ : state) {
    // A new second each call, as the scheduler asks.
    benchmark::DoNotOptimize(quorvane::session_at(venue, instant + step));
    step = (step + 1s) % 60s;
  }
}
BENCHMARK_CAPTURE(BM_SessionAt, stock_in_session, quorvane::Venue::krx_stock, IN_SESSION)
    ->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_SessionAt, stock_holiday_weekend, quorvane::Venue::krx_stock, HOLIDAY_WEEKEND)
    ->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_SessionAt, us_in_session, quorvane::Venue::us,
                  sys_seconds{sys_days{2026y / December / 16} + 15h})
    ->Unit(benchmark::kNanosecond);

void BM_CalendarFileLoad(benchmark::State& state) {
  const auto path = quorvane::resource_path("calendars/krx.json");
  const quorvane::Venue venues[] = {quorvane::Venue::krx_stock, quorvane::Venue::krx_index};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        quorvane::CalendarFile::load(path, quorvane::krx_weekdays_only(), venues));
}
BENCHMARK(BM_CalendarFileLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
