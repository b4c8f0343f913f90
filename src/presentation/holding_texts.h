#pragma once

#include "presentation/palette.h"
#include "providers/holdings.h"

#include <optional>
#include <string>

namespace quorvane {

// The "평가손익" cell of a held item: its profit with a sign, in whole won or in dollars with two
// decimals ("+8,000", "-12.50"; "0" or "0.00" at zero), and the side of zero that colours it.
struct ProfitText {
  std::string text;
  Direction direction = Direction::flat;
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
// "미국 주식 제외(환율 없음)" (in the palette's footer_note) while the rate is missing; "-" for
// the sums while nothing is counted.
struct FooterTexts {
  std::string value;
  std::string pnl;
  Direction pnl_direction = Direction::flat;
  std::string today;
  Direction today_direction = Direction::flat;
  std::string missing;  // empty when nothing is missing

  // The parts joined by " · ".
  std::string line() const;
};
FooterTexts footer_texts(const PortfolioTotals& totals);

}  // namespace quorvane
