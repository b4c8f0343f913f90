// The zones of the trading hours, through the platform's own zone data: date/tz over tzdata on
// Linux, the system's dynamic zones on Windows (run under Wine).
#include "platform/time_zones.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::platform {
namespace {

using namespace std::chrono;

// Adds the time fields to the day as plain durations, and the microseconds term gives the sum its
// precision: (2026, 3, 8, 6, 59, 59, 999999) is one microsecond before 07:00 UTC.
sys_time<microseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int us = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

// The same sum on local_days, which ties the result to no zone. Its type differs from that of
// utc(), so a ZoneCase with its two times swapped does not compile.
local_time<microseconds> wall(int y, unsigned mo, unsigned d, int h, int mi, int s = 0,
                              int us = 0) {
  return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

struct ZoneCase {
  const char* what;
  sys_time<microseconds> utc;
  local_time<microseconds> local;
};

// The cases sit on both sides of each change. At 06:59:59.999999 UTC the offset is still -5 and
// the clock reads 01:59:59.999999; one microsecond later it is -4 and reads 03:00, so no instant
// maps into 02:00 to 03:00. In November 05:59:59 UTC reads 01:59:59 at -4 and 06:00 UTC reads
// 01:00 at -5. Going from UTC to local time gives each case exactly one answer, even in the
// repeated hour.
TEST(TimeZones, NewYorkAcrossBothDaylightSavingChanges) {
  // 2026: summer time from Sunday 8 March 02:00 EST to Sunday 1 November 02:00 EDT.
  const ZoneCase cases[] = {
      {"winter", utc(2026, 1, 14, 14, 30), wall(2026, 1, 14, 9, 30)},
      {"summer", utc(2026, 7, 15, 13, 30), wall(2026, 7, 15, 9, 30)},
      {"last microsecond of winter time", utc(2026, 3, 8, 6, 59, 59, 999999),
       wall(2026, 3, 8, 1, 59, 59, 999999)},
      {"first moment of summer time", utc(2026, 3, 8, 7, 0), wall(2026, 3, 8, 3, 0)},
      {"last second of summer time", utc(2026, 11, 1, 5, 59, 59), wall(2026, 11, 1, 1, 59, 59)},
      {"the repeated hour, second time", utc(2026, 11, 1, 6, 0), wall(2026, 11, 1, 1, 0)},
      {"a UTC Saturday that is still Friday evening", utc(2026, 7, 18, 2, 0),
       wall(2026, 7, 17, 22, 0)},
      {"2027 rules", utc(2027, 3, 14, 7, 0), wall(2027, 3, 14, 3, 0)},
      // Summer time began on the first Sunday of April until 2006: each year has its own rules.
      {"1 April 2006 was still winter time", utc(2006, 4, 1, 12, 0), wall(2006, 4, 1, 7, 0)},
      {"2 April 2006 was summer time", utc(2006, 4, 2, 12, 0), wall(2006, 4, 2, 8, 0)},
  };
  // US/Eastern is the tz database's alias for America/New_York.
  const auto zone = load_time_zone("US/Eastern");
  for (const auto& c : cases)
    EXPECT_EQ(zone->to_local(c.utc), c.local) << c.what;
}

// January and July must both give +9 hours. 15:00 UTC on 31 December lands exactly on midnight, so
// the day, month and year all have to carry over.
TEST(TimeZones, SeoulHasNoSummerTime) {
  const ZoneCase cases[] = {
      {"January", utc(2026, 1, 14, 0, 0), wall(2026, 1, 14, 9, 0)},
      {"July, to the microsecond", utc(2026, 7, 17, 6, 30, 0, 1), wall(2026, 7, 17, 15, 30, 0, 1)},
      {"Friday 23:30 UTC is Saturday", utc(2026, 7, 17, 23, 30), wall(2026, 7, 18, 8, 30)},
      {"the turn of the year", utc(2026, 12, 31, 15, 0), wall(2027, 1, 1, 0, 0)},
  };
  const auto zone = load_time_zone("Asia/Seoul");
  for (const auto& c : cases)
    EXPECT_EQ(zone->to_local(c.utc), c.local) << c.what;
}

TEST(TimeZones, LoadedOnceForTheProcess) {
  const TimeZones& first = time_zones();
  const TimeZones& again = time_zones();
  // Compares addresses, not contents: a second call that loaded equal zones into a new object
  // would fail here.
  EXPECT_EQ(&first, &again);
  // The assertions end the test on a null zone, before the conversions below dereference it.
  ASSERT_NE(first.seoul, nullptr);
  ASSERT_NE(first.new_york, nullptr);
  EXPECT_EQ(first.seoul->to_local(utc(2026, 7, 15, 0, 0)), wall(2026, 7, 15, 9, 0));
  EXPECT_EQ(first.new_york->to_local(utc(2026, 7, 15, 13, 30)), wall(2026, 7, 15, 9, 30));
}

TEST(TimeZones, AnUnknownZoneIsAnErrorThatNamesIt) {
  try {
    load_time_zone("Mars/Olympus_Mons");
    // Reached only when the load returns normally. An exception of another type passes the handler
    // below and is reported by gtest as a failure.
    FAIL() << "no error";
  } catch (const TimeZoneError& e) {
    EXPECT_NE(std::string(e.what()).find("Mars/Olympus_Mons"), std::string::npos) << e.what();
    // Besides the requested name, the message has to hold the Korean word for "time zone".
    EXPECT_NE(std::string(e.what()).find("시간대"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quorvane::platform
