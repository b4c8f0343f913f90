#pragma once

// The watch lists and trading hours the scheduler benchmarks run through simulated days.
#include "base/config.h"
#include "markets/sessions.h"
#include "markets/trading_hours.h"

#include <chrono>
#include <string>
#include <vector>

namespace quorvane::bench {

// 20 Korean stocks, five US tickers and five indices.
inline std::vector<WatchItem> thirty_items() {
  std::vector<WatchItem> items;
  for (int i = 0; i < 20; ++i)
    items.push_back({std::to_string(100000 + i), "", "KR", true, false});
  for (const char* t : {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN"})
    items.push_back({t, t, "US", true, false});
  for (const char* m : {"KOSPI", "KOSDAQ", "FUT", "KPI200", "KPI100"})
    items.push_back({m, m, m, true, false});
  return items;
}

// Seoul trades 00:00-06:30 UTC, New York 14:30-21:00 UTC, weekdays.
inline bool hours(const std::string& market, std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const long day_sec = secs % 86400;
  if (market == "US")
    return day_sec >= 14 * 3600 + 1800 && day_sec < 21 * 3600;
  return day_sec < 6 * 3600 + 1800;
}

// The week of sessions: 20 Korean stocks, seven US tickers and three indices.
inline std::vector<WatchItem> week_items() {
  std::vector<WatchItem> items;
  for (int i = 0; i < 20; ++i)
    items.push_back({std::to_string(200000 + i), "", "KR", true, false});
  for (const char* t : {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN", "GOOGL", "META"})
    items.push_back({t, t, "US", true, false});
  for (const char* m : {"KOSPI", "KOSDAQ", "KPI200"})
    items.push_back({m, m, m, true, false});
  return items;
}

// The program's own hours and sessions, from the calendars beside the binary.
inline bool real_hours(const std::string& market, std::chrono::system_clock::time_point t) {
  return is_market_open(market, std::chrono::time_point_cast<std::chrono::microseconds>(t));
}
inline SessionState real_session(const std::string& market,
                                 std::chrono::system_clock::time_point t) {
  return session_at(market, t);
}

}  // namespace quorvane::bench
