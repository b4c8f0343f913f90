#pragma once

#include "markets/market_table.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

namespace quorvane {

// A date and clock reading without a zone: read as local time in the market's own zone.
using NaiveTime = std::chrono::local_time<std::chrono::microseconds>;
// A moment that carries its zone, held as the instant it names.
using ZonedInstant = std::chrono::sys_time<std::chrono::microseconds>;
using MarketTime = std::variant<NaiveTime, ZonedInstant>;

// Whether `market` is within its trading hours at `now` (the current time when absent).
// "KR" and the index codes trade 09:00-15:30 Asia/Seoul, "US" 09:30-16:00 US/Eastern, Monday
// to Friday in the market's own zone, both ends included to the microsecond; no holidays.
// Any other code is always closed.
bool is_market_open(std::string_view market, std::optional<MarketTime> now = std::nullopt);

}  // namespace quorvane
