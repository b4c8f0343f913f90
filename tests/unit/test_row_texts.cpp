// The one percent move under its two rules for a price of 0, and a row's texts in the themes.
#include "presentation/row_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(PercentMove, APriceOfZeroIsNoMoveOrAFallAsTheCallerCounts) {
  struct Case {
    double price, prev_close;
    double no_move;  // the rows, the watch, the full refresh
    double fall;     // the single refresh
  };
  const std::vector<Case> cases = {
      {71500, 70000, 2.142857142857143, 2.142857142857143},
      {68900, 70000, -1.5714285714285714, -1.5714285714285714},
      {70000, 70000, 0, 0},
      {0, 1000, 0, -100},  // the two callers part only here
      {1000, 0, 0, 0},     // no previous close: no move either way
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.price) + " from " + std::to_string(c.prev_close));
    EXPECT_DOUBLE_EQ(percent_move(c.price, c.prev_close), c.no_move);
    EXPECT_DOUBLE_EQ(percent_move(c.price, c.prev_close, ZeroPrice::no_move), c.no_move);
    EXPECT_DOUBLE_EQ(percent_move(c.price, c.prev_close, ZeroPrice::fall), c.fall);
  }
}

TEST(RowTexts, TheColourlessThemePutsTheArrowBeforeTheChangeAndTheOthersNone) {
  struct Case {
    std::string market;
    double price, prev_close;
    Direction direction;
    const char* light_diff;
    const char* mono_diff;
  };
  const std::vector<Case> cases = {
      {"KR", 71500, 70000, Direction::rise, "+1,500", "▲+1,500"},
      {"KR", 68900, 70000, Direction::fall, "-1,100", "▼-1,100"},
      {"KR", 70000, 70000, Direction::flat, "0", "0"},
      // The direction follows the percent move: a price of 0 is flat though its change is not.
      {"KR", 0, 1000, Direction::flat, "-1,000", "-1,000"},
      {"US", 189.5, 190.25, Direction::fall, "-0.75", "▼-0.75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.light_diff);
    for (Theme t : {Theme::light, Theme::dark, Theme::system}) {
      const RowTexts r = format_row(c.market, c.price, c.prev_close, 1, palette_for(t));
      EXPECT_EQ(r.diff, c.light_diff);
      EXPECT_EQ(r.direction, c.direction);
    }
    const RowTexts mono = format_row(c.market, c.price, c.prev_close, 1, palette_for(Theme::mono));
    EXPECT_EQ(mono.diff, c.mono_diff);
    EXPECT_EQ(mono.direction, c.direction);
    const RowTexts light =
        format_row(c.market, c.price, c.prev_close, 1, palette_for(Theme::light));
    EXPECT_EQ(mono.price, light.price);
    EXPECT_EQ(mono.pct, light.pct) << "the percent keeps its sign alone";
  }
}

}  // namespace
}  // namespace quorvane
