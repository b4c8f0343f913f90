#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane {

// The six Korean index market codes.
inline const std::set<std::string, std::less<>> INDEX_MARKETS = {"FUT",    "KOSPI",  "KOSDAQ",
                                                                 "KPI100", "KPI200", "KVALUE"};

// True for the six index codes (exact, case-sensitive).
bool is_index_market(std::string_view market);

// True for the markets whose numbers are shown with two decimals: "US" and the index codes.
// Every other code, "KR" included, is shown in whole won.
bool is_two_decimal_market(std::string_view market);

// Which quote source serves a market code.
enum class QuoteSourceKind { kr, us, index };

// "US" -> us, an index code -> index, anything else ("KR" and unknown codes) -> kr.
QuoteSourceKind quote_source_for(std::string_view market);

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
