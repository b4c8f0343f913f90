/*
 * Sorts market codes into quote sources and decides whether a market is trading. is_market_open
 * picks a zone and two clock times by code, brings the given or current moment into that zone's
 * local time, and compares the clock part with the two. The hours are built on first use and kept,
 * so they rely on the zones behind platform::time_zones() staying alive.
 */
#include "providers/markets.h"

#include "platform/time_zones.h"

namespace quorvane {

namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;

struct TradingHours {
  const platform::TimeZone* zone;
  microseconds start;
  microseconds end;
};

const TradingHours& seoul_hours() {
  static const TradingHours h{platform::time_zones().seoul.get(), hours(9),
                              hours(15) + minutes(30)};
  return h;
}

const TradingHours& new_york_hours() {
  static const TradingHours h{platform::time_zones().new_york.get(), hours(9) + minutes(30),
                              hours(16)};
  return h;
}

}  // namespace

bool is_index_market(std::string_view market) {
  return INDEX_MARKETS.find(market) != INDEX_MARKETS.end();
}

bool is_two_decimal_market(std::string_view market) {
  return market == "US" || is_index_market(market);
}

QuoteSourceKind quote_source_for(std::string_view market) {
  if (market == "US")
    return QuoteSourceKind::us;
  if (is_index_market(market))
    return QuoteSourceKind::index;
  return QuoteSourceKind::kr;
}

bool is_market_open(std::string_view market, std::optional<MarketTime> now) {
  const TradingHours* h = nullptr;
  if (market == "KR" || is_index_market(market))
    h = &seoul_hours();
  else if (market == "US")
    h = &new_york_hours();
  else
    return false;

  NaiveTime local;
  if (!now)
    local = h->zone->to_local(std::chrono::floor<microseconds>(std::chrono::system_clock::now()));
  else if (const auto* naive = std::get_if<NaiveTime>(&*now))
    local = *naive;
  else
    local = h->zone->to_local(std::get<ZonedInstant>(*now));

  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::weekday wd{day};
  if (wd == std::chrono::Saturday || wd == std::chrono::Sunday)
    return false;
  // Time since local midnight: for "KR", 15:30:00 passes the test below and one microsecond later
  // fails it.
  const microseconds clock = local - day;
  return h->start <= clock && clock <= h->end;
}

}  // namespace quorvane
