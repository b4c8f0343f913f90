/*
 * Checks when each market counts as open, and which quote source and number format a market code
 * leads to. Times come in two forms: a naive time is read as the market's own wall clock, while a
 * UTC instant is first converted to the market's zone. Most cases sit in one table run by a single
 * loop; separate tests change the process-wide TZ setting and compare the default time argument
 * with the real clock.
 */
#include "markets/trading_hours.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quorvane {
namespace {

using namespace std::chrono;

// The C library's zone setting, which the trading hours must not depend on.
void set_tz(const char* tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz);
  _tzset();
#else
  // An empty value removes the variable, so a caller can restore a TZ that was not set before.
  if (tz[0] == '\0')
    unsetenv("TZ");
  else
    setenv("TZ", tz, 1);
  // Makes the C library read the changed variable again.
  tzset();
#endif
}

// Builds on local_days, so the result is a wall-clock reading tied to no zone.
NaiveTime naive(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int us = 0) {
  return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

// Builds on sys_days, so the result is a fixed instant in UTC.
ZonedInstant utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int us = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

// The type of now selects the reading: the same digits can be open as a naive time and closed as a
// UTC instant. Both ends of the session count as open, so 15:30:00 in Seoul is open and one
// microsecond later is closed.
struct HoursCase {
  const char* what;
  const char* market;
  MarketTime now;
  bool open;
};

// 2026-07-15 and 2026-01-14 are Wednesdays; 2026-07-17 a Friday, 2026-07-18 a Saturday.
const HoursCase HOURS_CASES[] = {
    {"KR opens at 09:00 sharp", "KR", naive(2026, 7, 15, 9, 0), true},
    {"KR one microsecond early", "KR", naive(2026, 7, 15, 8, 59, 59, 999999), false},
    {"KR 08:59:59", "KR", naive(2026, 7, 15, 8, 59, 59), false},
    {"KR closes at 15:30 sharp", "KR", naive(2026, 7, 15, 15, 30), true},
    {"KR one microsecond late", "KR", naive(2026, 7, 15, 15, 30, 0, 1), false},
    {"KR 15:30:01", "KR", naive(2026, 7, 15, 15, 30, 1), false},
    {"KOSPI as KR", "KOSPI", naive(2026, 7, 15, 15, 30), true},
    {"FUT as KR", "FUT", naive(2026, 7, 15, 8, 59, 59), false},
    {"KVALUE as KR", "KVALUE", naive(2026, 7, 15, 12, 0), true},
    {"KOSDAQ Saturday", "KOSDAQ", naive(2026, 7, 18, 12, 0), false},
    {"zone-less Wednesday 10:00 KR", "KR", naive(2026, 7, 15, 10, 0), true},
    {"zone-less Wednesday 10:00 US", "US", naive(2026, 7, 15, 10, 0), true},
    {"zone-less Saturday 10:00 KR", "KR", naive(2026, 7, 18, 10, 0), false},
    {"zone-less Saturday 10:00 US", "US", naive(2026, 7, 18, 10, 0), false},
    {"US zone-less 09:30 sharp", "US", naive(2026, 1, 14, 9, 30), true},
    {"US zone-less 16:00:00.000001", "US", naive(2026, 1, 14, 16, 0, 0, 1), false},
    {"US 13:30 UTC in July is 09:30 New York", "US", utc(2026, 7, 15, 13, 30), true},
    {"US 13:30 UTC in January is 08:30 New York", "US", utc(2026, 1, 14, 13, 30), false},
    {"US 14:30 UTC in January is 09:30 New York", "US", utc(2026, 1, 14, 14, 30), true},
    {"US 20:00 UTC in July is 16:00 New York", "US", utc(2026, 7, 15, 20, 0), true},
    {"US just after 20:00 UTC in July", "US", utc(2026, 7, 15, 20, 0, 0, 1), false},
    {"US 21:00 UTC in January is 16:00 New York", "US", utc(2026, 1, 14, 21, 0), true},
    {"US the Monday after summer time starts", "US", utc(2026, 3, 9, 13, 30), true},
    {"US the Friday before summer time starts", "US", utc(2026, 3, 6, 13, 30), false},
    {"US the Monday after summer time ends", "US", utc(2026, 11, 2, 14, 30), true},
    {"US the Monday after summer time ends, 13:30 UTC", "US", utc(2026, 11, 2, 13, 30), false},
    {"Friday 23:30 UTC is Saturday 08:30 Seoul", "KR", utc(2026, 7, 17, 23, 30), false},
    {"Friday 23:30 UTC is Saturday in Seoul for indices", "KOSPI", utc(2026, 7, 17, 23, 30), false},
    {"Monday 00:30 UTC is Monday 09:30 Seoul", "KR", utc(2026, 7, 20, 0, 30), true},
    {"Friday 06:30 UTC is 15:30 Seoul", "KR", utc(2026, 7, 17, 6, 30), true},
    {"Friday 06:30:00.000001 UTC", "KR", utc(2026, 7, 17, 6, 30, 0, 1), false},
    {"lower-case kr is unknown", "kr", naive(2026, 7, 15, 10, 0), false},
    {"empty market", "", naive(2026, 7, 15, 10, 0), false},
    {"unknown market", "JP", utc(2026, 7, 15, 1, 0), false},
    {"padded KR is unknown", " KR", naive(2026, 7, 15, 10, 0), false},
};

TEST(Markets, TradingHoursTable) {
  for (const auto& c : HOURS_CASES)
    EXPECT_EQ(is_market_open(c.market, c.now), c.open) << c.what;
}

TEST(Markets, ZoneLessTimesIgnoreTheComputersZone) {
  const char* old = std::getenv("TZ");
  // Copied because changing the environment may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  for (const char* tz : {"Pacific/Kiritimati", "America/Los_Angeles", "UTC"}) {
    set_tz(tz);
    EXPECT_TRUE(is_market_open("KR", naive(2026, 7, 15, 10, 0))) << tz;
    EXPECT_TRUE(is_market_open("US", naive(2026, 7, 15, 10, 0))) << tz;
    // Catches a reading that goes through the computer's zone: Saturday 10:00 in Kiritimati, at
    // UTC+14, is Friday 20:00 UTC, which is 16:00 in New York and still open.
    EXPECT_FALSE(is_market_open("US", naive(2026, 7, 18, 10, 0))) << tz;
  }
  // Later tests in the same process share this setting.
  set_tz(saved.c_str());
}

TEST(Markets, AbsentTimeMeansNow) {
  for (const char* market : {"KR", "US", "KOSPI"}) {
    // Retry when the clock crosses an opening or closing moment between the calls.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The system clock may tick finer than microseconds, and that does not convert implicitly,
      // so the value is rounded down explicitly.
      const bool before = is_market_open(market, floor<microseconds>(system_clock::now()));
      const bool implicit = is_market_open(market);
      const bool after = is_market_open(market, floor<microseconds>(system_clock::now()));
      // Different answers on either side mean the market opened or closed in between, so the
      // middle call could rightly give either. After three such attempts the market goes
      // unchecked.
      if (before != after)
        continue;
      EXPECT_EQ(implicit, before) << market;
      break;
    }
  }
  // An unknown code is closed at any time, so this needs no calls around it.
  EXPECT_FALSE(is_market_open("XX"));
}

TEST(Markets, RoutingAndNumberFormat) {
  struct Case {
    const char* market;
    QuoteSourceKind source;
    bool two_decimals;
  };
  // Codes match exactly, including case: "us" and "NASDAQ" are not listed and fall back to the
  // Korean stock source without decimals.
  const Case cases[] = {
      {"KR", QuoteSourceKind::kr, false},       {"US", QuoteSourceKind::us, true},
      {"KOSPI", QuoteSourceKind::index, true},  {"KOSDAQ", QuoteSourceKind::index, true},
      {"FUT", QuoteSourceKind::index, true},    {"KPI200", QuoteSourceKind::index, true},
      {"KPI100", QuoteSourceKind::index, true}, {"KVALUE", QuoteSourceKind::index, true},
      {"kr", QuoteSourceKind::kr, false},       {"us", QuoteSourceKind::kr, false},
      {"kospi", QuoteSourceKind::kr, false},    {"", QuoteSourceKind::kr, false},
      {"NASDAQ", QuoteSourceKind::kr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_source_for(c.market), c.source) << c.market;
    EXPECT_EQ(is_two_decimal_market(c.market), c.two_decimals) << c.market;
  }
}

}  // namespace
}  // namespace quorvane
