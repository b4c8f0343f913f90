// Cost of turning one fetched page into a quote: character-set detection and decoding, HTML
// parsing and extraction (streaming, and the parsed tree for reference), on a full-size stock page
// (about 80 KB in CP949) and an index page. compare_bs4.py runs the same extraction with
// BeautifulSoup on the same bytes.
#include "html/stream.h"
#include "net/charset.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "support/fixture_pages.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace quorvane::bench {

std::string full_stock_page() {
  test::StockPage p{test::VenueBlock{"59,400", "59,700", "10,211,000"},
                    test::VenueBlock{"59,500", "59,700", "564"}};
  p.full_size = true;
  return test::to_cp949(test::stock_page(p));
}

std::string full_index_page() {
  test::IndexPageA p;
  p.full_size = true;
  return test::to_cp949(test::index_page_a(p));
}

namespace {

void BM_StockPage(benchmark::State& state) {
  const std::string bytes = full_stock_page();
  if (!parse_kr_page(bytes))
    throw std::runtime_error("the stock page gives no quote");
  for (auto _ : state)
    benchmark::DoNotOptimize(parse_kr_page(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["page_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_StockPage)->Unit(benchmark::kMicrosecond);

// The same pages read the reference way: decoded, parsed into a Document, selectors evaluated
// on the tree. BM_StockPage and BM_IndexPage read them in one streaming pass.
void BM_StockPageTree(benchmark::State& state) {
  const std::string bytes = full_stock_page();
  for (auto _ : state) {
    const html::Document d(decode_body(bytes));
    benchmark::DoNotOptimize(extract_kr_quote(d));
  }
  state.counters["page_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_StockPageTree)->Unit(benchmark::kMicrosecond);

void BM_IndexPageTree(benchmark::State& state) {
  const std::string bytes = full_index_page();
  for (auto _ : state) {
    const html::Document d(decode_body(bytes));
    benchmark::DoNotOptimize(extract_index_quote(d));
  }
  state.counters["page_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_IndexPageTree)->Unit(benchmark::kMicrosecond);

void BM_IndexPage(benchmark::State& state) {
  const std::string bytes = full_index_page();
  if (!parse_index_page(bytes))
    throw std::runtime_error("the index page gives no quote");
  for (auto _ : state)
    benchmark::DoNotOptimize(parse_index_page(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["page_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_IndexPage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane::bench

namespace quorvane::bench {
namespace {

// The stages of BM_StockPage on their own.
void BM_StockPageDetect(benchmark::State& state) {
  const std::string bytes = full_stock_page();
  for (auto _ : state)
    benchmark::DoNotOptimize(detect_charset(bytes));
}
BENCHMARK(BM_StockPageDetect)->Unit(benchmark::kMicrosecond);

// The detector over every byte, without detect_charset's shortcut.
void BM_StockPageDetectWhole(benchmark::State& state) {
  const std::string bytes = full_stock_page();
  for (auto _ : state)
    benchmark::DoNotOptimize(detect_charset_whole(bytes));
}
BENCHMARK(BM_StockPageDetectWhole)->Unit(benchmark::kMicrosecond);

void BM_StockPageDecode(benchmark::State& state) {
  const std::string bytes = full_stock_page();
  for (auto _ : state)
    benchmark::DoNotOptimize(decode_to_utf8(bytes, "CP949"));
}
BENCHMARK(BM_StockPageDecode)->Unit(benchmark::kMicrosecond);

void BM_StockPageParse(benchmark::State& state) {
  const std::string text = decode_to_utf8(full_stock_page(), "CP949");
  for (auto _ : state) {
    html::Document d(text);
    benchmark::DoNotOptimize(d.root().node());
  }
}
BENCHMARK(BM_StockPageParse)->Unit(benchmark::kMicrosecond);

void BM_StockPageStream(benchmark::State& state) {
  const std::string text = decode_to_utf8(full_stock_page(), "CP949");
  if (!html::StreamPage::scan(text, kr_page_watches()))
    throw std::runtime_error("the streaming pass declines the stock page");
  for (auto _ : state)
    benchmark::DoNotOptimize(html::StreamPage::scan(text, kr_page_watches()));
}
BENCHMARK(BM_StockPageStream)->Unit(benchmark::kMicrosecond);

void BM_StockPageExtract(benchmark::State& state) {
  const html::Document d(decode_to_utf8(full_stock_page(), "CP949"));
  for (auto _ : state)
    benchmark::DoNotOptimize(extract_kr_quote(d));
}
BENCHMARK(BM_StockPageExtract)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane::bench
