#pragma once

#include "gui/price_table.h"
#include "markets/session.h"
#include "presentation/day_line.h"
#include "providers/quote.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The trading day of `market` at `epoch_seconds`: the date in its market's zone. Nullopt for a
// code the market table gives no zone.
std::optional<TradingDay> market_day(std::string_view market, double epoch_seconds);

// Puts a quote of the program's own, fetched at `wall_now` while its market was in `session`,
// into the item's line. Outside a session nothing is added: a quote fetched over the weekend
// would begin a new line and end the last session's. During a pre- or after-market session the
// extended price is the point (the regular price stands still then), and a quote's one-minute
// closes fill the minutes before the program's first quote. Returns whether anything was added.
bool add_to_day_lines(DayLines& lines, const DayLineKey& key, const Quote& quote,
                      const SessionState& session, double wall_now);

// A row's mini chart from its item's line: across the sessions of the line's day (the first
// opening to the last close on the market's calendar), or the points' own span where the
// calendar gives none.
std::optional<ChartLine> chart_line_of(const DayLine& line, std::string_view market);

}  // namespace quorvane
