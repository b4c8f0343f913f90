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

// The "평가손익" cell of a held item: its profit with a sign, in whole won or in dollars with two
// decimals ("+8,000", "-12.50"; "0" or "0.00" at zero), and the colour of the change column.
struct ProfitText {
  std::string text;
  std::string colour;  // "#c00000" above 0, "#0040c0" below, "black" at 0
};
ProfitText profit_text(const std::string& market, double pnl);

// A quantity of shares: grouped, up to six decimals without trailing zeros ("10", "2.5").
std::string quantity_text(double quantity);

// The holding line of a row's tooltip: "보유 10주 · 평균 71,000 · 평가 718,000 · 손익 +8,000
// (+1.13%)"; without a quote only "보유 10주 · 평균 71,000".
std::string holding_tooltip(const std::string& market, const Holding& holding,
                            const std::optional<Quote>& quote);

// The footer under the rows, in parts so that each can take its colour:
// "평가 12,345,000원 · 손익 +345,000원 (+2.88%) · 오늘 +12,000원", followed by
// "미국 주식 제외(환율 없음)" while the rate is missing; "-" for the sums while nothing is
// counted.
struct FooterTexts {
  std::string value;
  std::string pnl;
  std::string pnl_colour;
  std::string today;
  std::string today_colour;
  std::string missing;  // empty when nothing is missing

  // The parts joined by " · ".
  std::string line() const;
};
FooterTexts footer_texts(const PortfolioTotals& totals);

}  // namespace quorvane
