// The figures of held shares and their texts, as the price window and the terminal show them.
#include "presentation/holding_texts.h"
#include "providers/holdings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The colour a direction takes in the light theme, the window's colours of always.
std::string light_hex(Direction d) {
  // Going through the palette lets the cases name what is seen: #c00000 for a gain, #0040c0 for a
  // loss and #000000 for even.
  return palette_for(Theme::light).colour(d).hex();
}

TEST(Holdings, FiguresAndTextsOfOneItem) {
  struct Case {
    const char* what;
    std::string market;
    Holding holding;
    Quote quote;
    std::string cell, colour, tooltip;
    double today;
  };
  // A holding is quantity, then average price; a quote is the current price, then the price
  // today's figure is counted from. First case: 10 × (71,800 − 71,000) = 8,000 overall, and 10 ×
  // (71,800 − 71,500) = 3,000 today. Ties round differently by market: −0.5 won becomes −1, away
  // from zero, while exactly 23.125 dollars reads 23.12.
  const std::vector<Case> cases = {
      {"a Korean gain",
       "KR",
       {10, 71000},
       {71800, 71500, 1},
       "+8,000",
       "#c00000",
       "보유 10주 · 평균 71,000 · 평가 718,000 · 손익 +8,000 (+1.13%)",
       3000},
      {"a Korean loss",
       "KR",
       {3, 70000},
       {68900, 69000, 1},
       "-3,300",
       "#0040c0",
       "보유 3주 · 평균 70,000 · 평가 206,700 · 손익 -3,300 (-1.57%)",
       -300},
      {"even",
       "KR",
       {1234, 500},
       {500, 510, 1},
       "0",
       "#000000",
       "보유 1,234주 · 평균 500 · 평가 617,000 · 손익 0 (0.00%)",
       -12340},
      {"half a won rounds away from zero",
       "KR",
       {0.5, 1001},
       {1000, 1000, 1},
       "-1",
       "#0040c0",
       "보유 0.5주 · 평균 1,001 · 평가 500 · 손익 -1 (-0.10%)",
       0},
      {"less than half a won is even",
       "KR",
       {0.4, 1001},
       {1000, 1000, 1},
       "0",
       "#000000",
       "보유 0.4주 · 평균 1,001 · 평가 400 · 손익 0 (-0.10%)",
       0},
      {"a fractional US quantity, in dollars with cents",
       "US",
       {2.5, 180.25},
       {189.5, 185, 1},
       "+23.12",
       "#c00000",
       "보유 2.5주 · 평균 180.25 · 평가 473.75 · 손익 +23.12 (+5.13%)",
       11.25},
      {"US even",
       "US",
       {1, 100},
       {100, 101, 1},
       "0.00",
       "#000000",
       "보유 1주 · 평균 100.00 · 평가 100.00 · 손익 0.00 (0.00%)",
       -1},
      {"many shares, grouped",
       "US",
       {1234.125, 10.5},
       {10, 10, 1},
       "-617.06",
       "#0040c0",
       "보유 1,234.125주 · 평균 10.50 · 평가 12,341.25 · 손익 -617.06 (-4.76%)",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HoldingFigures f = holding_figures(c.holding, c.quote);
    // The figures stay unrounded; rounding belongs to the texts checked after them.
    EXPECT_DOUBLE_EQ(f.value, c.quote.price * c.holding.quantity);
    EXPECT_DOUBLE_EQ(f.cost, c.holding.avg_price * c.holding.quantity);
    EXPECT_DOUBLE_EQ(f.pnl, f.value - f.cost);
    EXPECT_DOUBLE_EQ(f.pnl_pct, f.pnl / f.cost * 100);
    EXPECT_DOUBLE_EQ(f.today_pnl, c.today);
    // The direction follows the rounded amount: a loss of 0.4 won reads "0" in the colour of even,
    // although the percentage in the tooltip still says -0.10%.
    const ProfitText t = profit_text(c.market, f.pnl);
    EXPECT_EQ(t.text, c.cell);
    EXPECT_EQ(light_hex(t.direction), c.colour);
    EXPECT_EQ(holding_tooltip(c.market, c.holding, c.quote), c.tooltip);
  }
  // Before the first quote the tooltip tells what is held.
  EXPECT_EQ(holding_tooltip("KR", {10, 71000.4}, std::nullopt), "보유 10주 · 평균 71,000");
  // Quantities are rounded to six decimals and dollar prices to cents, so 99.999 reads 100.00.
  EXPECT_EQ(holding_tooltip("US", {0.1234567, 99.999}, std::nullopt),
            "보유 0.123457주 · 평균 100.00");
}

TEST(Holdings, TotalsInWon) {
  const HeldQuote kr{"KR", {100, 120000}, Quote{123450, 123330, 1}};  // +345,000, today +12,000
  const HeldQuote us{"US", {2, 150}, Quote{160, 155, 1}};             // +$20, today +$10
  const HeldQuote kr_loading{"KR", {5, 1000}, std::nullopt};
  struct Case {
    const char* what;
    std::vector<HeldQuote> held;
    std::optional<double> rate;
    std::string line;
    std::string pnl_colour, today_colour;
    // Set when US shares were left out for want of a rate. A holding that still waits for its
    // quote is left out as well, but does not set this.
    bool missing;
    // How many holdings went into the sums.
    int counted;
  };
  // With a rate of 1400, the US part adds 2 × 160 × 1400 = 448,000 to the value, 20 × 1400 =
  // 28,000 to the profit and 10 × 1400 = 14,000 to today's figure. The percentage is taken from
  // the summed cost: 373,000 of 12,420,000 is 3.00%. A rate of 0 is treated like no rate, since it
  // would turn the dollars into nothing.
  const std::vector<Case> cases = {
      {"Korean holdings alone",
       {kr},
       std::nullopt,
       "평가 12,345,000원 · 손익 +345,000원 (+2.88%) · 오늘 +12,000원",
       "#c00000",
       "#c00000",
       false,
       1},
      {"no rate yet: the US part is missing",
       {kr, us},
       std::nullopt,
       "평가 12,345,000원 · 손익 +345,000원 (+2.88%) · 오늘 +12,000원 · 미국 주식 제외(환율 없음)",
       "#c00000",
       "#c00000",
       true,
       1},
      {"the rate arrived: dollars converted",
       {kr, us},
       1400,
       "평가 12,793,000원 · 손익 +373,000원 (+3.00%) · 오늘 +26,000원",
       "#c00000",
       "#c00000",
       false,
       2},
      {"a rate that is no price counts as none",
       {us},
       0.0,
       "평가 - · 손익 - · 오늘 - · 미국 주식 제외(환율 없음)",
       "#000000",
       "#000000",
       true,
       0},
      {"an item without a quote is left out",
       {kr_loading, kr},
       std::nullopt,
       "평가 12,345,000원 · 손익 +345,000원 (+2.88%) · 오늘 +12,000원",
       "#c00000",
       "#c00000",
       false,
       1},
      {"nothing counted yet",
       {kr_loading},
       std::nullopt,
       "평가 - · 손익 - · 오늘 -",
       "#000000",
       "#000000",
       false,
       0},
      {"a loss today on a gain overall",
       {HeldQuote{"KR", {10, 1000}, Quote{1500, 1600, 1}}},
       std::nullopt,
       "평가 15,000원 · 손익 +5,000원 (+50.00%) · 오늘 -1,000원",
       "#c00000",
       "#0040c0",
       false,
       1},
      {"even",
       {HeldQuote{"KR", {10, 1000}, Quote{1000, 1000, 1}}},
       std::nullopt,
       "평가 10,000원 · 손익 0원 (0.00%) · 오늘 0원",
       "#000000",
       "#000000",
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PortfolioTotals t = portfolio_totals(c.held, c.rate);
    EXPECT_EQ(t.missing_us, c.missing);
    EXPECT_EQ(t.counted, c.counted);
    // With nothing counted there is no cost to divide by, so the percentage is absent rather than
    // zero.
    EXPECT_EQ(t.pnl_pct.has_value(), c.counted > 0);
    const FooterTexts f = footer_texts(t);
    EXPECT_EQ(f.line(), c.line);
    // The overall and today's figures have a direction each, as a gain overall can go with a loss
    // today.
    EXPECT_EQ(light_hex(f.pnl_direction), c.pnl_colour);
    EXPECT_EQ(light_hex(f.today_direction), c.today_colour);
  }
  // The rate is reported only where US shares are held.
  EXPECT_EQ(portfolio_totals({kr, us}, 1400).usd_krw, 1400);
  EXPECT_EQ(portfolio_totals({kr}, 1400).usd_krw, std::nullopt);
}

TEST(Holdings, WhoNeedsTheRate) {
  // A held item gets one share at a price of 1; the checks depend on whether there is a holding,
  // not on its size.
  auto item = [](std::string market, bool held, bool enabled = true) {
    WatchItem w("X", "", std::move(market), enabled, false);
    if (held)
      w.holding = Holding{1, 1};
    return w;
  };
  struct Case {
    const char* what;
    std::vector<WatchItem> items;
    bool any, rate;
  };
  // The rate is needed for US shares that are held and enabled. Watching a US item without holding
  // it, as in the second case, does not call for it.
  const std::vector<Case> cases = {
      {"nothing held", {item("KR", false), item("US", false)}, false, false},
      {"Korean shares", {item("KR", true), item("US", false)}, true, false},
      {"US shares", {item("KR", false), item("US", true)}, true, true},
      {"a disabled item does not count", {item("US", true, false)}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(any_holding(c.items), c.any);
    EXPECT_EQ(needs_usd_krw(c.items), c.rate);
  }
  // The exchange rate is itself described as an item of the US market, with a code of its own.
  EXPECT_EQ(usd_krw_item().market, "US");
  EXPECT_EQ(usd_krw_item().code, "KRW=X");
}

TEST(Holdings, QuantityTexts) {
  struct Case {
    double quantity;
    const char* text;
  };
  // Thousands are grouped, decimals stop at six places and trailing zeros are dropped: 0.1234567
  // gives 0.123457, and 10 stays without a decimal point. The temporary vector lives until the
  // loop ends.
  for (const Case& c : std::vector<Case>{{10, "10"},
                                         {2.5, "2.5"},
                                         {1234, "1,234"},
                                         {0.1234567, "0.123457"},
                                         {1000000.25, "1,000,000.25"}}) {
    EXPECT_EQ(quantity_text(c.quantity), c.text) << c.quantity;
  }
}

}  // namespace
}  // namespace quorvane
