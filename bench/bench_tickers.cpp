// The shipped Korean ticker list: its first load (read and parse), one name search over it and
// one initial-consonant search (goal: under 200 µs, the whole list scanned when few names match).
#include "base/paths.h"
#include "tickers/ticker_directory.h"

#include <benchmark/benchmark.h>

namespace {

void BM_TickerListFirstLoad(benchmark::State& state) {
  const auto path = quorvane::resource_path("tickers/kr.json");
  for (auto _ : state) {
    quorvane::TickerDirectory directory(path);
    benchmark::DoNotOptimize(directory.load().data());
  }
}
BENCHMARK(BM_TickerListFirstLoad)->Unit(benchmark::kMillisecond);

void BM_TickerSearch(benchmark::State& state) {
  quorvane::TickerDirectory& directory = quorvane::kr_tickers();
  directory.load();
  for (auto _ : state)
    benchmark::DoNotOptimize(directory.search("삼성"));
}
BENCHMARK(BM_TickerSearch)->Unit(benchmark::kMicrosecond);

void BM_TickerSearchInitials(benchmark::State& state, const char* keyword) {
  quorvane::TickerDirectory& directory = quorvane::kr_tickers();
  directory.load();
  for (auto _ : state)
    benchmark::DoNotOptimize(directory.search(keyword));
}
// Few matches: every name's initials are looked at.
BENCHMARK_CAPTURE(BM_TickerSearchInitials, few, "ㅅㅅㅈㅈ")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TickerSearchInitials, none, "ㅎㅎㅎㅎ")->Unit(benchmark::kMicrosecond);
// Many matches: stops at the fiftieth.
BENCHMARK_CAPTURE(BM_TickerSearchInitials, many, "ㅅ")->Unit(benchmark::kMicrosecond);

void BM_TickerNameOf(benchmark::State& state) {
  quorvane::TickerDirectory& directory = quorvane::kr_tickers();
  directory.names_by_code();
  for (auto _ : state)
    benchmark::DoNotOptimize(directory.name_of("005930"));
}
BENCHMARK(BM_TickerNameOf);

}  // namespace
