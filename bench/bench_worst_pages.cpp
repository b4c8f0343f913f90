// The quote source's page parse on pages made to be its worst case (tests/support/worst_pages),
// at 256 KiB, 1 MiB and 2 MiB (the body cap): bench/table.py sets the time per MiB of the sizes
// side by side, which stays flat when every scan over a page is linear.
#include "html/document.h"
#include "net/charset.h"
#include "providers/provider_kr.h"
#include "support/worst_pages.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace quorvane::bench {
namespace {

void BM_WorstPage(benchmark::State& state) {
  const auto& pattern = test::worst_patterns().at(static_cast<std::size_t>(state.range(0)));
  const std::string page = pattern.page(static_cast<std::size_t>(state.range(1)) * 1024);
  state.SetLabel(pattern.name);
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(parse_kr_page(page));
    } catch (const std::runtime_error&) {
      // too deep a page: refused, which is the answer too
    }
  }
  state.counters["page_bytes"] = static_cast<double>(page.size());
}

// The same pages the reference way, as a page the streaming pass declines is read: decoded,
// parsed into a Document, the selectors evaluated on the tree.
void BM_WorstPageTree(benchmark::State& state) {
  const auto& pattern = test::worst_patterns().at(static_cast<std::size_t>(state.range(0)));
  const std::string page = pattern.page(static_cast<std::size_t>(state.range(1)) * 1024);
  state.SetLabel(pattern.name);
  for (auto _ : state) {
    try {
      const html::Document d(decode_body(page));
      benchmark::DoNotOptimize(extract_kr_quote(d));
    } catch (const std::runtime_error&) {
      // too deep a page: refused
    }
  }
  state.counters["page_bytes"] = static_cast<double>(page.size());
}

void worst_args(benchmark::internal::Benchmark* b) {
  for (std::size_t p = 0; p < test::worst_patterns().size(); ++p) {
    for (const int kib : {256, 1024, 2048})
      b->Args({static_cast<std::int64_t>(p), kib});
  }
}
BENCHMARK(BM_WorstPage)->Apply(worst_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstPageTree)->Apply(worst_args)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::bench
