/*
 * Computes a row's percent move and formats its price, change, percent and volume for the market's
 * number of decimals. The percent move decides the direction, which in turn decides the arrow put
 * before the change.
 */
#include "presentation/row_texts.h"

#include "markets/market_table.h"
#include "util/number_format.h"

#include <cmath>

namespace quorvane {

double percent_move(double price, double prev_close, ZeroPrice zero_price) {
  // A previous close of 0 must leave here, since it is the divisor below.
  if (prev_close == 0 || (price == 0 && zero_price == ZeroPrice::no_move))
    return 0;
  return (price - prev_close) / prev_close * 100;
}

RowTexts format_row(const std::string& market, double price, double prev_close,
                    std::optional<std::int64_t> volume, const Palette& palette) {
  RowTexts out;
  const double diff = price - prev_close;
  const double pct = percent_move(price, prev_close);
  // With a previous close of 0 and a price of 100 the change is 100 but the percent is 0, so the
  // row is flat and has no arrow.
  out.direction = direction_of(pct);
  if (is_two_decimal_market(market)) {
    out.price = format_fixed(price, 2, true);
    out.diff = diff == 0 ? "0.00" : format_signed(diff, 2, false);
  } else {
    out.price = format_whole(price);
    // + 0.0 turns a cut -0 into 0, so a change of -0.5 reads "+0" like any other cut to zero.
    out.diff = diff == 0 ? "0" : format_signed(std::trunc(diff) + 0.0, 0, true);
  }
  out.diff = palette.arrow(out.direction) + out.diff;
  out.pct = pct == 0 ? "0.00%" : format_signed(pct, 2, false) + "%";
  if (volume)
    out.vol = format_count(*volume);
  return out;
}

}  // namespace quorvane
