#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

// The texts and colour of one row's value cells for a quote, exactly as the price rows show
// them (also the terminal watch of the command-line tool).
struct RowTexts {
  std::string price;
  std::string diff;
  std::string pct;
  std::string colour;              // "#c00000", "#0040c0" or "black"
  std::optional<std::string> vol;  // absent: the volume cell keeps its text
};
RowTexts format_row(const std::string& market, double price, double prev_close,
                    std::optional<std::int64_t> volume);

// The percent move the rows show: 0 when the price or the previous close is 0.
double row_percent(double price, double prev_close);

}  // namespace quorvane
