// The market table's rows against each other and against the source registry: what a new row
// must get right for the scheduler, the settings window and the routing to find it.
#include "markets/market_table.h"
#include "providers/sources.h"
#include "scheduler/refresh.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

const char* class_of(QuoteSourceKind kind) {
  switch (kind) {
    case QuoteSourceKind::kr:
      return "QuoteProviderKR";
    case QuoteSourceKind::us:
      return "QuoteProviderUS";
    case QuoteSourceKind::index:
      return "QuoteProviderIndex";
  }
  return "?";
}

// Every listed code, and codes the table does not list.
std::vector<std::string> codes_to_route() {
  std::vector<std::string> codes;
  for (const Market& m : MARKETS) {
    if (!m.code.empty())
      codes.emplace_back(m.code);
  }
  for (const char* other : {"", "kr", "us", "kospi", " KR", "NASDAQ"})
    codes.emplace_back(other);
  return codes;
}

TEST(MarketTable, EveryCodeReachesItsOwnRowAndTheSourceOfThatRow) {
  NetSettings loopback;
  loopback.naver_url = "http://127.0.0.1:9";
  loopback.yahoo_url = "http://127.0.0.1:9";
  const Sources sources = make_sources(loopback);
  std::set<std::string_view> seen;
  for (const std::string& code : codes_to_route()) {
    const Market& m = market_of(code);
    if (!m.code.empty()) {
      EXPECT_EQ(m.code, code);
      EXPECT_TRUE(seen.insert(m.code).second) << "a second row for " << code;
    } else {
      EXPECT_EQ(&m, &MARKETS.back()) << code;
    }
    QuoteProvider* source = sources.for_market(code);
    ASSERT_NE(source, nullptr) << code;
    EXPECT_STREQ(source->class_name(), class_of(m.source)) << "'" << code << "'";
  }
  Sources partial;
  partial.kr = std::move(make_sources(loopback).kr);
  EXPECT_EQ(partial.for_market("US"), nullptr) << "a missing source is no source";
  EXPECT_NE(partial.for_market("XX"), nullptr);
}

TEST(MarketTable, RowsAgreeWithTheSchedulerTheSettingsWindowAndTheNumbers) {
  std::vector<std::string_view> offered;
  for (const Market& m : MARKETS) {
    const std::string what = m.code.empty() ? "the row for other codes" : std::string(m.code);
    // A listed market trades somewhere; the row for other codes never does.
    EXPECT_EQ(m.code.empty(), m.venue == std::nullopt) << what;
    EXPECT_EQ(m.code.empty(), m.zone == nullptr) << what;
    if (m.zone != nullptr) {
      EXPECT_LT(m.opens, m.closes) << what;
    }
    // The market whose hours pace this one is listed, has hours and paces itself.
    const Market& pace = market_of(m.hours_of);
    EXPECT_NE(pace.zone, nullptr) << what;
    EXPECT_EQ(pace.hours_of, m.hours_of) << what;
    // The scheduler never sleeps past an item's time.
    EXPECT_GT(m.refresh_open_sec, 0) << what;
    EXPECT_LE(m.refresh_open_sec, m.refresh_closed_sec) << what;
    EXPECT_LE(m.refresh_closed_sec, RefreshScheduler::MAX_QUIET_SEC) << what;
    // Whole won for the Korean stock source, cents and index points for the others; dollars
    // only where the chart source prices.
    EXPECT_EQ(m.decimals, m.source == QuoteSourceKind::kr ? 0 : 2) << what;
    EXPECT_EQ(m.currency == Currency::usd, m.source == QuoteSourceKind::us) << what;
    // An index item is named by the table; the settings window adds only indices.
    if (m.source == QuoteSourceKind::index) {
      EXPECT_FALSE(m.name.empty()) << what;
      EXPECT_EQ(m.venue, Venue::krx_index) << what;
    }
    if (!m.settings_button.empty()) {
      EXPECT_EQ(m.source, QuoteSourceKind::index) << what;
      offered.push_back(m.code);
    }
  }
  EXPECT_EQ(offered, (std::vector<std::string_view>{"KOSPI", "KOSDAQ", "FUT"}));
  EXPECT_EQ(market_of("KR").venue, Venue::krx_stock);
  EXPECT_EQ(market_of("US").venue, Venue::us);
}

}  // namespace
}  // namespace quorvane
