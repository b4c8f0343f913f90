#include "providers/holdings.h"

#include "markets/market_table.h"
#include "providers/numbers.h"
#include "util/number_format.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

const char* const RED = "#c00000";
const char* const BLUE = "#0040c0";
const char* const BLACK = "black";

const char* colour_of(double rounded) {
  return rounded > 0 ? RED : (rounded < 0 ? BLUE : BLACK);
}

// An amount already rounded to its currency, signed: "+8,000", "-12.50", "0", "0.00".
std::string signed_money(const std::string& market, double rounded) {
  const int decimals = in_dollars(market) ? 2 : 0;
  if (rounded == 0)
    return format_fixed(0, decimals);
  return format_signed(rounded, decimals);
}

// An amount as its currency shows it, unsigned: "718,000", "473.75".
std::string money(const std::string& market, double amount) {
  const double rounded = round_money(market, amount);
  return format_fixed(rounded, in_dollars(market) ? 2 : 0);
}

std::string signed_percent(double pct) {
  const double rounded = std::round(pct * 100) / 100;
  return (rounded == 0 ? std::string("0.00") : format_signed(rounded, 2)) + "%";
}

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
  if (usd_krw && !(std::isfinite(*usd_krw) && *usd_krw > 0))
    usd_krw.reset();
  for (const HeldQuote& h : held) {
    double rate = 1.0;
    if (in_dollars(h.market)) {
      t.usd_krw = usd_krw;
      t.missing_us = !usd_krw;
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
  t.pnl = t.value - t.cost;
  if (t.counted > 0 && t.cost != 0)
    t.pnl_pct = t.pnl / t.cost * 100;
  return t;
}

ProfitText profit_text(const std::string& market, double pnl) {
  const double rounded = round_money(market, pnl);
  return {signed_money(market, rounded), colour_of(rounded)};
}

std::string quantity_text(double quantity) {
  std::string text = format_fixed(quantity, 6);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0')
      text.pop_back();
    if (!text.empty() && text.back() == '.')
      text.pop_back();
  }
  return text;
}

std::string holding_tooltip(const std::string& market, const Holding& holding,
                            const std::optional<Quote>& quote) {
  std::string text =
      "보유 " + quantity_text(holding.quantity) + "주 · 평균 " + money(market, holding.avg_price);
  if (!quote)
    return text;
  const HoldingFigures f = holding_figures(holding, *quote);
  return text + " · 평가 " + money(market, f.value) + " · 손익 " +
         signed_money(market, round_money(market, f.pnl)) + " (" + signed_percent(f.pnl_pct) + ")";
}

std::string FooterTexts::line() const {
  std::string out = value + " · " + pnl + " · " + today;
  if (!missing.empty())
    out += " · " + missing;
  return out;
}

FooterTexts footer_texts(const PortfolioTotals& totals) {
  FooterTexts f;
  f.pnl_colour = BLACK;
  f.today_colour = BLACK;
  if (totals.missing_us)
    f.missing = "미국 주식 제외(환율 없음)";
  if (totals.counted == 0) {
    f.value = "평가 -";
    f.pnl = "손익 -";
    f.today = "오늘 -";
    return f;
  }
  const double pnl = round_money("KR", totals.pnl);
  const double today = round_money("KR", totals.today_pnl);
  f.value = "평가 " + money("KR", totals.value) + "원";
  f.pnl = "손익 " + signed_money("KR", pnl) + "원";
  if (totals.pnl_pct)
    f.pnl += " (" + signed_percent(*totals.pnl_pct) + ")";
  f.pnl_colour = colour_of(pnl);
  f.today = "오늘 " + signed_money("KR", today) + "원";
  f.today_colour = colour_of(today);
  return f;
}

}  // namespace quorvane
