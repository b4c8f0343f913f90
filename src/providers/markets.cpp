#include "providers/markets.h"

// The time-zone database is used only here, so that std::chrono's zones can replace it where
// the standard library has them.
#include <date/tz.h>

namespace quorvane {

namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;

struct TradingHours {
  const date::time_zone* zone;
  microseconds start;
  microseconds end;
};

const date::time_zone* zone_named(const char* name, const char* fallback) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    // Some systems ship the old "US/..." links separately; the canonical zone has the same rules.
    return date::locate_zone(fallback);
  }
}

const TradingHours& seoul_hours() {
  static const TradingHours h{zone_named("Asia/Seoul", "Asia/Seoul"), hours(9),
                              hours(15) + minutes(30)};
  return h;
}

const TradingHours& new_york_hours() {
  static const TradingHours h{zone_named("US/Eastern", "America/New_York"), hours(9) + minutes(30),
                              hours(16)};
  return h;
}

date::local_time<microseconds> to_date_local(NaiveTime t) {
  return date::local_time<microseconds>(t.time_since_epoch());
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

  date::local_time<microseconds> local;
  if (!now) {
    const auto instant = std::chrono::floor<microseconds>(std::chrono::system_clock::now());
    local = h->zone->to_local(date::sys_time<microseconds>(instant.time_since_epoch()));
  } else if (const auto* naive = std::get_if<NaiveTime>(&*now)) {
    local = to_date_local(*naive);
  } else {
    const auto instant = std::get<ZonedInstant>(*now);
    local = h->zone->to_local(date::sys_time<microseconds>(instant.time_since_epoch()));
  }

  const auto day = date::floor<date::days>(local);
  const date::weekday wd{day};
  if (wd == date::Saturday || wd == date::Sunday)
    return false;
  const microseconds clock = local - day;
  return h->start <= clock && clock <= h->end;
}

}  // namespace quorvane
