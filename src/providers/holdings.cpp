/*
 * Computes what a holding is worth against its quote and adds the holdings up in won. The market's
 * currency decides both the rounding and whether the dollar rate is needed. Figures stay unrounded
 * through the sums, leaving round_money to whoever displays them.
 */
#include "providers/holdings.h"

#include "markets/market_table.h"
#include "providers/numbers.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

bool enabled_holding(const WatchItem& item) {
  return item.enabled && item.holding.has_value();
}

}  // namespace

WatchItem usd_krw_item() {
  return WatchItem(USD_KRW_SYMBOL, USD_KRW_SYMBOL, "US", true, false);
}

bool in_dollars(const std::string& market) {
  return market_of(market).currency == Currency::usd;
}

bool needs_usd_krw(const std::vector<WatchItem>& items) {
  return std::any_of(items.begin(), items.end(), [](const WatchItem& item) {
    return enabled_holding(item) && in_dollars(item.market);
  });
}

bool any_holding(const std::vector<WatchItem>& items) {
  return std::any_of(items.begin(), items.end(), enabled_holding);
}

// Ten shares bought at 71,000 and quoted at 71,800 give a value of 718,000, a cost of 710,000, a
// profit of 8,000 and about 1.13 percent. A cost of 0 gives 0 percent instead of a division by
// zero.
HoldingFigures holding_figures(const Holding& holding, const Quote& quote) {
  HoldingFigures f;
  f.value = quote.price * holding.quantity;
  f.cost = holding.avg_price * holding.quantity;
  f.pnl = f.value - f.cost;
  f.pnl_pct = f.cost != 0 ? f.pnl / f.cost * 100 : 0;
  f.today_pnl = (quote.price - quote.prev_close) * holding.quantity;
  return f;
}

double round_money(const std::string& market, double amount) {
  // + 0.0 turns a rounded -0 into 0.
  return (in_dollars(market) ? round2(amount) : std::round(amount)) + 0.0;
}

PortfolioTotals portfolio_totals(const std::vector<HeldQuote>& held,
                                 std::optional<double> usd_krw) {
  PortfolioTotals t;
  // A rate that is zero, negative, infinite or NaN is treated as no rate, so it cannot spoil the
  // sums.
  if (usd_krw && !(std::isfinite(*usd_krw) && *usd_krw > 0))
    usd_krw.reset();
  for (const HeldQuote& h : held) {
    double rate = 1.0;
    if (in_dollars(h.market)) {
      // The rate is recorded only once a dollar holding turns up, so a portfolio held in won
      // reports neither a rate nor a missing one.
      t.usd_krw = usd_krw;
      t.missing_us = !usd_krw;
      // This comes before the quote check, so a US holding without a quote still reports the
      // missing rate.
      if (!usd_krw)
        continue;
      rate = *usd_krw;
    }
    if (!h.quote)
      continue;
    const HoldingFigures f = holding_figures(h.holding, *h.quote);
    t.value += f.value * rate;
    t.cost += f.cost * rate;
    t.today_pnl += f.today_pnl * rate;
    ++t.counted;
  }
  // The profit is taken from the converted sums, so cost and value use the same current rate and
  // currency gains since the purchase are not part of it.
  t.pnl = t.value - t.cost;
  if (t.counted > 0 && t.cost != 0)
    t.pnl_pct = t.pnl / t.cost * 100;
  return t;
}

}  // namespace quorvane
