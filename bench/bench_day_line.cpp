// The day's price lines of 30 items: one minute's quotes added (every item fetched every 10 s),
// and the day's file written (text, then the synced write and rename) and read back.
#include "presentation/day_line.h"
#include "presentation/day_line_store.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using quorvane::DayLine;
using quorvane::DayLineKey;
using quorvane::DayLines;
using quorvane::TradingDay;

constexpr TradingDay DAY{2026, 12, 18};
constexpr int ITEMS = 30;
constexpr int QUOTES_A_MINUTE = 6;
constexpr int KOREAN_DAY_MINUTES = 13 * 60;  // 07:00 to 20:00

double day_start() {
  return static_cast<double>(std::chrono::sys_seconds(DAY.days()).time_since_epoch().count());
}

std::vector<DayLineKey> keys() {
  std::vector<DayLineKey> out;
  for (int k = 0; k < ITEMS; ++k)
    out.push_back({"KR", std::to_string(100000 + k)});
  return out;
}

// One minute of quotes for every item.
void add_minute(DayLines& lines, const std::vector<DayLineKey>& items, int minute) {
  for (int q = 0; q < QUOTES_A_MINUTE; ++q) {
    for (std::size_t k = 0; k < items.size(); ++k) {
      const double price = 70000 + 100 * ((minute + static_cast<int>(k) + q) % 23);
      lines.add_quote(items[k], DAY, day_start() + minute * 60.0 + q * 10.0 + 1, price, 70000);
    }
  }
}

// range(0): minutes already in each line; range(1): 1 when the UI holds every line meanwhile,
// so that the minute's first change of each copies it.
void BM_DayLineMinuteOf30Items(benchmark::State& state) {
  const auto items = keys();
  DayLines lines;
  int minute = 0;
  for (; minute < state.range(0); ++minute)
    add_minute(lines, items, minute);
  std::vector<std::shared_ptr<const DayLine>> held;
  for (auto _ : state) {
    if (state.range(1) != 0) {
      state.PauseTiming();
      held.clear();
      for (const DayLineKey& key : items)
        held.push_back(lines.line(key));
      state.ResumeTiming();
    }
    add_minute(lines, items, minute++);
  }
  state.SetItemsProcessed(state.iterations() * ITEMS * QUOTES_A_MINUTE);
}
BENCHMARK(BM_DayLineMinuteOf30Items)
    ->Args({0, 0})
    ->Args({KOREAN_DAY_MINUTES, 0})
    ->Args({KOREAN_DAY_MINUTES, 1});

DayLines& full_day() {
  static DayLines lines;
  static const bool filled = [] {
    const auto items = keys();
    for (int m = 0; m < KOREAN_DAY_MINUTES; ++m)
      add_minute(lines, items, m);
    return true;
  }();
  (void)filled;
  return lines;
}

quorvane::DayFile full_day_file() {
  quorvane::DayFile file{DAY, {}};
  for (const DayLines::Entry& e : full_day().snapshot())
    file.lines.emplace_back(e.key, *e.line);
  return file;
}

void BM_DayFileText(benchmark::State& state) {
  const quorvane::DayFile file = full_day_file();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = quorvane::day_file_text(file);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DayFileText);

void BM_DayFileParse(benchmark::State& state) {
  const std::string text = quorvane::day_file_text(full_day_file());
  for (auto _ : state)
    benchmark::DoNotOptimize(quorvane::parse_day_file(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DayFileParse);

// The whole save of a changed day: snapshot, text, a synced temporary file, the rename.
void BM_DayFileWrite(benchmark::State& state) {
  quorvane::test::TempDir dir;
  quorvane::DayLineStore store(dir.path() / "history");
  DayLines& lines = full_day();
  const DayLineKey first = keys().front();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lines.add_quote(first, DAY, day_start() + (KOREAN_DAY_MINUTES - 1) * 60.0 + 59,
                    70000 + (++n % 50), 70000);
    state.ResumeTiming();
    if (!store.save(lines, DAY))
      state.SkipWithError("the day's file could not be written");
  }
}
BENCHMARK(BM_DayFileWrite)->Unit(benchmark::kMillisecond);

}  // namespace
