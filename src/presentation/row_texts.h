#pragma once

#include "presentation/palette.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

// How a price of 0 counts in a percent move.
enum class ZeroPrice {
  no_move,  // 0 %: the quote is taken as no price yet (the rows, the full refresh)
  fall,     // -100 %: a fall to nothing (the single refresh's alert check)
};

// The move from the previous close in percent; 0 when the previous close is 0, and when the
// price is 0 unless `zero_price` says it is a fall.
double percent_move(double price, double prev_close, ZeroPrice zero_price = ZeroPrice::no_move);

// The texts of one row's value cells for a quote, exactly as the price rows show them (also the
// terminal watch of the command-line tool), and the direction that colours them.
struct RowTexts {
  std::string price;
  std::string diff;  // after the theme's arrow, when it draws one
  std::string pct;
  Direction direction = Direction::flat;  // of the percent move, not of the change
  std::optional<std::string> vol;         // absent: the volume cell keeps its text
};
RowTexts format_row(const std::string& market, double price, double prev_close,
                    std::optional<std::int64_t> volume, const Palette& palette);

}  // namespace quorvane
