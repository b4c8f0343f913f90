#pragma once

#include <array>
#include <cstddef>

namespace quorvane {

// The columns of the price rows and of the command-line watch, left to right.
enum RowColumn : std::size_t {
  NAME_COLUMN,
  PRICE_COLUMN,
  DIFF_COLUMN,
  PCT_COLUMN,
  VOLUME_COLUMN,
  PNL_COLUMN,
};

struct Column {
  const char* title;
  bool right_aligned;
  // Of any width beyond what the contents need, the names get 3/11 and every other column 2/11
  // (3/13 and 2/13 with the sixth column).
  int stretch;
  // Shown only while an enabled item holds shares.
  bool needs_holdings;
};

inline constexpr std::array<Column, 6> COLUMNS = {{
    {"종목명", false, 3, false},
    {"현재가", true, 2, false},
    {"등락", true, 2, false},
    {"등락률", true, 2, false},
    {"거래량", true, 2, false},
    {"평가손익", true, 2, true},
}};
inline constexpr std::size_t BASE_COLUMNS = 5;
inline constexpr std::size_t MAX_COLUMNS = COLUMNS.size();

// How many columns show: those that need holdings only while `any_holding`. The columns that
// need holdings come last.
constexpr std::size_t shown_columns(bool any_holding) {
  std::size_t n = 0;
  for (const Column& c : COLUMNS) {
    if (any_holding || !c.needs_holdings)
      ++n;
  }
  return n;
}
static_assert(shown_columns(false) == BASE_COLUMNS);

inline constexpr std::array<int, MAX_COLUMNS> COLUMN_STRETCH = [] {
  std::array<int, MAX_COLUMNS> out{};
  for (std::size_t c = 0; c < MAX_COLUMNS; ++c)
    out[c] = COLUMNS[c].stretch;
  return out;
}();

}  // namespace quorvane
