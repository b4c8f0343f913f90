#pragma once

#include "base/config.h"
#include "providers/quote.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The chart source's symbol for the won price of one dollar. It is fetched like a US item while
// an enabled US item holds shares, and never shown as a row.
inline constexpr const char* USD_KRW_SYMBOL = "KRW=X";

// The rate's own watch item: market "US", code USD_KRW_SYMBOL.
WatchItem usd_krw_item();

// Whether any enabled item among `items` holds US shares: the rate is needed then.
bool needs_usd_krw(const std::vector<WatchItem>& items);

// Whether any enabled item among `items` holds shares.
bool any_holding(const std::vector<WatchItem>& items);

// Whether a market's figures are in dollars (the market table's currency: "US"); all others are
// in won.
bool in_dollars(const std::string& market);

// One holding against its quote, in the item's currency (won, or dollars for US items),
// unrounded.
struct HoldingFigures {
  double value = 0;      // price × quantity
  double cost = 0;       // average price × quantity
  double pnl = 0;        // value − cost
  double pnl_pct = 0;    // pnl ÷ cost × 100
  double today_pnl = 0;  // (price − previous close) × quantity
};
HoldingFigures holding_figures(const Holding& holding, const Quote& quote);

// A money amount as the item's currency shows it: whole won (half away from zero), or dollars
// with two decimals.
double round_money(const std::string& market, double amount);

// The held items' figures added up in won. US figures are converted at `usd_krw`; without a
// rate they are left out and `missing_us` says so. Items without a quote are left out.
struct PortfolioTotals {
  double value = 0;
  double cost = 0;
  double pnl = 0;
  double today_pnl = 0;
  std::optional<double> pnl_pct;  // none while nothing is counted
  std::optional<double> usd_krw;  // the rate used, if any
  bool missing_us = false;        // US shares are held but no rate is known
  int counted = 0;                // holdings that entered the sums
};
struct HeldQuote {
  std::string market;
  Holding holding;
  std::optional<Quote> quote;  // the last one known
};
PortfolioTotals portfolio_totals(const std::vector<HeldQuote>& held, std::optional<double> usd_krw);

}  // namespace quorvane
