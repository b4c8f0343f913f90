/*
 * Turns a holding, its quote and the portfolio totals into the Korean texts of the profit cell,
 * the row tooltip and the footer. Money is rounded to its currency by round_money before its sign
 * or its direction is chosen, so a text and its colour agree. The tooltip computes its figures
 * from one holding, while the footer takes sums already in won and therefore formats them as
 * market "KR".
 */
#include "presentation/holding_texts.h"

#include "util/number_format.h"

#include <cmath>

namespace quorvane {

namespace {

// An amount already rounded to its currency, signed: "+8,000", "-12.50", "0", "0.00".
std::string signed_money(const std::string& market, double rounded) {
  const int decimals = in_dollars(market) ? 2 : 0;
  // A rounded zero takes no sign; -0.0 compares equal to 0 and lands here too.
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
  // Rounding comes before the zero test, so -0.004 reads "0.00%" and not a signed zero.
  const double rounded = std::round(pct * 100) / 100;
  return (rounded == 0 ? std::string("0.00") : format_signed(rounded, 2)) + "%";
}

}  // namespace

ProfitText profit_text(const std::string& market, double pnl) {
  const double rounded = round_money(market, pnl);
  // The direction follows the rounded amount: a dollar profit of 0.004 reads "0.00" and is flat.
  return {signed_money(market, rounded), direction_of(rounded)};
}

std::string quantity_text(double quantity) {
  std::string text = format_fixed(quantity, 6);
  if (text.find('.') != std::string::npos) {
    // Zeros are cut only behind a decimal point, otherwise "100" could shrink to "1". "2.500000"
    // becomes "2.5", and "10.000000" loses its zeros and then the point.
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
  if (totals.missing_us)
    f.missing = "미국 주식 제외(환율 없음)";
  // The note on the missing rate is set before this return, so a portfolio of US shares alone
  // still explains its dashes. Both directions stay flat here.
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
  // The percent is absent when the counted holdings cost nothing in total, for example with an
  // average price of 0.
  if (totals.pnl_pct)
    f.pnl += " (" + signed_percent(*totals.pnl_pct) + ")";
  f.pnl_direction = direction_of(pnl);
  f.today = "오늘 " + signed_money("KR", today) + "원";
  f.today_direction = direction_of(today);
  return f;
}

}  // namespace quorvane
