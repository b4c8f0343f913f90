// Cost of reading and writing the configuration with a full watch list (30 items).
#include "base/config.h"

#include <benchmark/benchmark.h>

namespace {

// Builds one filled configuration that both benchmarks share: one times parsing its text, the
// other times producing that text.
quorvane::AppConfig full_config() {
  quorvane::AppConfig config = quorvane::AppConfig::default_config();
  // Appends codes 100000 to 100027 after the default entries, so default_config must already have
  // set the watchlist.
  for (int i = 0; i < 28; ++i) {
    config.watchlist->push_back({std::to_string(100000 + i), "종목이름" + std::to_string(i), "KR"});
  }
  config.price_window =
      quorvane::WindowGeometry(quorvane::Json::parse(R"({"x": 100, "y": 200})"), nullptr);
  return config;
}

void BM_ConfigParse(benchmark::State& state) {
  // Serialized once before the loop, so only parsing is timed.
  const std::string text = quorvane::config_to_text(full_config());
  for (auto _ : state)
    benchmark::DoNotOptimize(quorvane::parse_config(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConfigParse);

void BM_ConfigToText(benchmark::State& state) {
  const auto config = full_config();
  for (auto _ : state)
    benchmark::DoNotOptimize(quorvane::config_to_text(config));
}
BENCHMARK(BM_ConfigToText);

}  // namespace
