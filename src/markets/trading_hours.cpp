/*
 * Decides whether a market is open from its table row alone, without the holiday calendars: the
 * time is brought into the market's zone, then its weekday and clock are tested.
 */
#include "markets/trading_hours.h"

#include "platform/time_zones.h"

namespace quorvane {

bool is_market_open(std::string_view market, std::optional<MarketTime> now) {
  const Market& m = market_of(market);
  if (m.zone == nullptr)
    return false;
  // `m.zone` is a pointer to member, so this picks the market's zone out of the process's set.
  const platform::TimeZone& zone = *(platform::time_zones().*m.zone);

  NaiveTime local;
  if (!now)
    local = zone.to_local(
        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
  else if (const auto* naive = std::get_if<NaiveTime>(&*now))
    local = *naive;
  else
    local = zone.to_local(std::get<ZonedInstant>(*now));

  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::weekday wd{day};
  if (wd == std::chrono::Saturday || wd == std::chrono::Sunday)
    return false;
  const std::chrono::microseconds clock = local - day;
  return m.opens <= clock && clock <= m.closes;
}

}  // namespace quorvane
