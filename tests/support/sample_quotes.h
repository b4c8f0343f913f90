#pragma once

#include "support/fixture_server.h"

#include <string>
#include <vector>

namespace quorvane::test {

// A watch item of the sample set: what a config.json entry holds.
struct SampleItem {
  std::string code;
  std::string name;
  std::string market;
};

// Five items, one of each kind the price window draws: a rising, a falling and an unchanged
// Korean stock, a US ticker and the KOSPI index.
const std::vector<SampleItem>& sample_items();

// `count` distinct items mixing Korean stocks, US tickers and indices, all served by
// serve_sample_quotes.
std::vector<SampleItem> many_sample_items(size_t count);

// Serves quotes for the three sources: the sample items with their fixed moves, a steady
// made-up quote for every other Korean code, index code or US ticker of many_sample_items, and
// the USD/KRW rate ("KRW=X").
// With full_size the Korean stock and KOSPI/KOSDAQ pages are real-size and in CP949, as the
// site sends them.
void serve_sample_quotes(FixtureServer& server, bool full_size = false);

// Serves the same quotes as serve_sample_quotes, but the requests, counted together, meet a
// server that misbehaves in a fixed cycle of ten: a 503, a 404, a page without a quote, a stall
// that outlasts every source's time-out, an answer slowed down to just under the time-outs, and
// five good answers. For long runs of the real program.
void serve_unreliable_quotes(FixtureServer& server);

// A config.json holding `items` (all enabled, no alerts) and the given idle opacity. With
// `holdings`, the sample stocks 005930 and 000660 and the ticker AAPL hold shares, and 005930
// carries a target price above its quote.
std::string sample_config(const std::vector<SampleItem>& items, double alpha_idle,
                          bool holdings = false);

}  // namespace quorvane::test
