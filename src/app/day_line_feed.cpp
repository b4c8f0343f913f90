#include "app/day_line_feed.h"

#include "markets/calendar.h"
#include "markets/market_table.h"
#include "markets/sessions.h"
#include "platform/time_zones.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvane {

namespace {

const platform::TimeZone* zone_of(std::string_view market) {
  const Market& m = market_of(market);
  if (m.zone == nullptr)
    return nullptr;
  return (platform::time_zones().*(m.zone)).get();
}

// The instant (epoch seconds) at which `zone` reads `local`. The zones' offsets change only at
// night, never inside a trading day's sessions, so the offset at a guess one offset away holds.
double utc_of(const platform::TimeZone& zone, std::chrono::local_seconds local) {
  using namespace std::chrono;
  const sys_seconds guess{local.time_since_epoch()};
  const auto offset =
      floor<seconds>(zone.to_local(sys_time<microseconds>(guess))).time_since_epoch() -
      guess.time_since_epoch();
  return static_cast<double>((local.time_since_epoch() - offset).count());
}

}  // namespace

std::optional<TradingDay> market_day(std::string_view market, double epoch_seconds) {
  const platform::TimeZone* zone = zone_of(market);
  if (zone == nullptr || !std::isfinite(epoch_seconds))
    return std::nullopt;
  return trading_day_at(*zone, epoch_seconds);
}

bool add_to_day_lines(DayLines& lines, const DayLineKey& key, const Quote& quote,
                      const SessionState& session, double wall_now) {
  if (!session.trading())
    return false;
  const std::optional<TradingDay> day = market_day(key.first, wall_now);
  if (!day)
    return false;
  const bool us = market_of(key.first).venue == Venue::us;
  const bool outside_regular = session.kind != SessionKind::regular;
  double price = quote.price;
  // Before the US open the regular figures are the last session's: its close is the level.
  double level = us && session.kind == SessionKind::pre_market ? quote.price : quote.prev_close;
  if (us && outside_regular) {
    if (!quote.extended)
      return false;  // the regular price stands still: no point of this minute
    price = quote.extended->price;
  }
  if (!quote.day_points.empty()) {
    std::vector<std::int64_t> times;
    std::vector<double> closes;
    times.reserve(quote.day_points.size());
    closes.reserve(quote.day_points.size());
    for (const ChartPoint& p : quote.day_points) {
      // Only the line's own day: an answer that reaches into yesterday leaves that part out.
      if (market_day(key.first, static_cast<double>(p.time)) != day)
        continue;
      times.push_back(p.time);
      closes.push_back(p.close);
    }
    lines.add_minute_closes(key, *day, times, closes, level);
  }
  lines.add_quote(key, *day, wall_now, price, level);
  return true;
}

std::optional<ChartLine> chart_line_of(const DayLine& line, std::string_view market) {
  if (line.points.empty())
    return std::nullopt;
  ChartLine out;
  out.prev_close = line.level > 0 ? line.level : line.points.front().price;
  out.points.reserve(line.points.size());
  for (const DayPoint& p : line.points)
    out.points.push_back({static_cast<double>(p.minute) * 60, p.price});
  out.session_start = out.points.front().at;
  out.session_end = out.points.back().at + 60;
  const Market& m = market_of(market);
  const platform::TimeZone* zone = zone_of(market);
  if (m.venue && zone != nullptr) {
    using namespace std::chrono;
    const local_days local{line.day.days().time_since_epoch()};
    const CalendarDay day = calendar_for(*m.venue).calendar().day(*m.venue, local);
    if (!day.closed && !day.sessions.empty()) {
      const double open = utc_of(*zone, local + minutes(day.sessions.front().open));
      const double close = utc_of(*zone, local + minutes(day.sessions.back().close));
      // A day whose hours the calendar did not foresee still shows every point.
      out.session_start = std::min(open, out.session_start);
      out.session_end = std::max(close, out.session_end);
    }
  }
  return out;
}

}  // namespace quorvane
