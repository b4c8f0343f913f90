/*
 * Checks session_at and the calendars beneath it against written-out expectations. Wall-clock
 * helpers turn Seoul and New York readings into UTC instants, which go through session_at, and the
 * resulting state is compared field by field. Further tests walk the shipped calendars day by day,
 * compare the built-in weekday hours with the shipped ones, and load damaged copies of the Korean
 * file. The last builds a short calendar from text and asks beyond its end. Where warnings matter,
 * a log capture is opened before the calls it has to count.
 */
#include "markets/sessions.h"

#include "base/paths.h"
#include "platform/time_zones.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The UTC instant of a wall-clock reading `utc_offset` hours ahead of UTC.
sys_seconds at(int y, int m, int d, int hh, int mm, int ss, int utc_offset) {
  // The chrono month and day types are built from unsigned values, hence the casts.
  const sys_days date{year(y) / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(d))};
  // The hour may leave the range 0 to 23 after the offset is taken off, and the duration
  // arithmetic carries it into the neighbouring day: 07:00 in Seoul is -2 hours, or 22:00 UTC the
  // day before, and 20:00 in New York's winter is 25 hours, or 01:00 UTC the day after.
  return date + hours(hh - utc_offset) + minutes(mm) + seconds(ss);
}
// Seoul has no summer time; New York is given its offset case by case.
sys_seconds kst(int y, int m, int d, int hh, int mm, int ss = 0) {
  return at(y, m, d, hh, mm, ss, 9);
}
// The offset is fixed and the date is not checked against it, so a row must choose est or edt by
// whether summer time holds on that date. A wrong choice moves the expected instant by an hour.
sys_seconds est(int y, int m, int d, int hh, int mm, int ss = 0) {
  return at(y, m, d, hh, mm, ss, -5);
}
sys_seconds edt(int y, int m, int d, int hh, int mm, int ss = 0) {
  return at(y, m, d, hh, mm, ss, -4);
}
// For the rows around a clock change, where the UTC hour itself is the point of the test.
sys_seconds utc(int y, int m, int d, int hh, int mm, int ss = 0) {
  return at(y, m, d, hh, mm, ss, 0);
}

// Turns the kind into a word so that a failed comparison prints a name. The switch has no default,
// which lets a compiler warn when an enumerator has no case; a value without one gives "?".
const char* kind_word(SessionKind kind) {
  switch (kind) {
    case SessionKind::regular:
      return "regular";
    case SessionKind::pre_market:
      return "pre_market";
    case SessionKind::after_market:
      return "after_market";
    case SessionKind::night:
      return "night";
    case SessionKind::day_off:
      return "day_off";
  }
  return "?";
}

// "2026-12-16 00:00:00 UTC", so that a failure reads as a time.
std::string show(sys_seconds t) {
  // floor goes down to the start of the day for instants before 1970 too, so the time of day left
  // over is never negative.
  const sys_days date = floor<days>(t);
  const hh_mm_ss clock(t - date);
  // The text needs 13 characters and its terminator, as in " 00:00:00 UTC", so 16 bytes hold it;
  // snprintf would cut anything longer.
  char out[16];
  std::snprintf(out, sizeof out, " %02d:%02d:%02d UTC", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  // date_text is given local_days, so the same count of days is relabelled as a local date.
  // Nothing is shifted, and the date printed stays the UTC one.
  return date_text(local_days(date.time_since_epoch())) + out;
}

// Every rule of the shipped calendars that a wrong date or a wrong edge would break, through the
// function the program calls, on the real calendar files and the system's zones.
TEST(Sessions, ShippedCalendarsAtTheirEdges) {
  // While a session runs, since and until are its opening and close. Outside one, since is the
  // last close, however many days back, and until is the next opening. The kind can change before
  // until: Friday 2026-11-27 at 17:00 is night until Monday 04:00, yet a Saturday inside such a
  // stretch reads as day_off. A row that leaves holiday out requires an empty name.
  struct Case {
    const char* what;
    Venue venue;
    sys_seconds instant;
    SessionKind kind;
    sys_seconds since, until, next_open, next_regular_open;
    const char* holiday = "";
  };
  using enum SessionKind;
  const auto S = Venue::krx_stock;
  const auto I = Venue::krx_index;
  const auto U = Venue::us;
  // In the night and day_off rows next_open equals until. In a session it can come later: at 07:30
  // on 2026-06-29 the pre-market runs until 08:50 and the next opening is 09:00. It can also be
  // the same second, as at 15:29:59 for a stock, whose after-market opens when the regular session
  // closes. next_regular_open passes over pre- and after-markets and, during a regular session,
  // means the following one.
  const Case cases[] = {
      // The opening and closing instants: a session holds from its opening second to the one
      // before its close.
      {"index at the opening second", I, kst(2026, 12, 16, 9, 0), regular, kst(2026, 12, 16, 9, 0),
       kst(2026, 12, 16, 15, 30), kst(2026, 12, 17, 9, 0), kst(2026, 12, 17, 9, 0)},
      {"index a second before the opening", I, kst(2026, 12, 16, 8, 59, 59), night,
       kst(2026, 12, 15, 15, 30), kst(2026, 12, 16, 9, 0), kst(2026, 12, 16, 9, 0),
       kst(2026, 12, 16, 9, 0)},
      {"index at the closing second", I, kst(2026, 12, 16, 15, 30), night,
       kst(2026, 12, 16, 15, 30), kst(2026, 12, 17, 9, 0), kst(2026, 12, 17, 9, 0),
       kst(2026, 12, 17, 9, 0)},
      {"stock a second before the regular close", S, kst(2026, 12, 16, 15, 29, 59), regular,
       kst(2026, 12, 16, 9, 0), kst(2026, 12, 16, 15, 30), kst(2026, 12, 16, 15, 30),
       kst(2026, 12, 17, 9, 0)},
      {"stock at the regular close: after-market", S, kst(2026, 12, 16, 15, 30), after_market,
       kst(2026, 12, 16, 15, 30), kst(2026, 12, 16, 20, 0), kst(2026, 12, 17, 7, 0),
       kst(2026, 12, 17, 9, 0)},
      {"stock at the after-market close", S, kst(2026, 12, 16, 20, 0), night,
       kst(2026, 12, 16, 20, 0), kst(2026, 12, 17, 7, 0), kst(2026, 12, 17, 7, 0),
       kst(2026, 12, 17, 9, 0)},
      {"stock between pre-market and regular", S, kst(2026, 12, 16, 8, 55), night,
       kst(2026, 12, 16, 8, 50), kst(2026, 12, 16, 9, 0), kst(2026, 12, 16, 9, 0),
       kst(2026, 12, 16, 9, 0)},
      // KRX's own pre- and after-market from 2026-06-29.
      {"07:30 on the Friday before the change of hours", S, kst(2026, 6, 26, 7, 30), night,
       kst(2026, 6, 25, 20, 0), kst(2026, 6, 26, 8, 0), kst(2026, 6, 26, 8, 0),
       kst(2026, 6, 26, 9, 0)},
      {"the weekend of the change: Monday opens at 07:00", S, kst(2026, 6, 27, 12, 0), day_off,
       kst(2026, 6, 26, 20, 0), kst(2026, 6, 29, 7, 0), kst(2026, 6, 29, 7, 0),
       kst(2026, 6, 29, 9, 0)},
      {"07:30 on the day of the change", S, kst(2026, 6, 29, 7, 30), pre_market,
       kst(2026, 6, 29, 7, 0), kst(2026, 6, 29, 8, 50), kst(2026, 6, 29, 9, 0),
       kst(2026, 6, 29, 9, 0)},
      // Substitute holidays.
      {"삼일절 on a Sunday gives Monday", S, kst(2026, 3, 2, 10, 0), day_off,
       kst(2026, 2, 27, 20, 0), kst(2026, 3, 3, 8, 0), kst(2026, 3, 3, 8, 0), kst(2026, 3, 3, 9, 0),
       "삼일절 대체공휴일"},
      {"two holidays on one day give the next", I, kst(2025, 5, 6, 10, 0), day_off,
       kst(2025, 5, 2, 15, 30), kst(2025, 5, 7, 9, 0), kst(2025, 5, 7, 9, 0), kst(2025, 5, 7, 9, 0),
       "부처님오신날 대체공휴일"},
      {"추석 with a Sunday: six days closed", S, kst(2025, 10, 8, 12, 0), day_off,
       kst(2025, 10, 2, 20, 0), kst(2025, 10, 10, 8, 0), kst(2025, 10, 10, 8, 0),
       kst(2025, 10, 10, 9, 0), "추석 대체공휴일"},
      {"추석 on a Saturday gives no substitute", I, kst(2026, 9, 28, 9, 0), regular,
       kst(2026, 9, 28, 9, 0), kst(2026, 9, 28, 15, 30), kst(2026, 9, 29, 9, 0),
       kst(2026, 9, 29, 9, 0)},
      {"성탄절", I, kst(2026, 12, 25, 11, 0), day_off, kst(2026, 12, 24, 15, 30),
       kst(2026, 12, 28, 9, 0), kst(2026, 12, 28, 9, 0), kst(2026, 12, 28, 9, 0), "성탄절"},
      // The year's last business day and first trading day.
      {"year-end day to the first trading day", S, kst(2026, 12, 31, 12, 0), day_off,
       kst(2026, 12, 30, 20, 0), kst(2027, 1, 4, 7, 0), kst(2027, 1, 4, 7, 0),
       kst(2027, 1, 4, 10, 0), "연말 휴장일"},
      {"first trading day: no NXT pre-market", S, kst(2026, 1, 2, 8, 30), night,
       kst(2025, 12, 30, 20, 0), kst(2026, 1, 2, 10, 0), kst(2026, 1, 2, 10, 0),
       kst(2026, 1, 2, 10, 0)},
      {"first trading day: KRX opens at 10:00", I, kst(2026, 1, 2, 10, 0), regular,
       kst(2026, 1, 2, 10, 0), kst(2026, 1, 2, 15, 30), kst(2026, 1, 5, 9, 0),
       kst(2026, 1, 5, 9, 0)},
      {"first trading day under KRX's pre-market", S, kst(2027, 1, 4, 7, 30), pre_market,
       kst(2027, 1, 4, 7, 0), kst(2027, 1, 4, 9, 0), kst(2027, 1, 4, 10, 0),
       kst(2027, 1, 4, 10, 0)},
      // The university entrance exam.
      {"exam day 2025: no pre-market", S, kst(2025, 11, 13, 8, 30), night, kst(2025, 11, 12, 20, 0),
       kst(2025, 11, 13, 10, 0), kst(2025, 11, 13, 10, 0), kst(2025, 11, 13, 10, 0)},
      {"exam day: regular until 16:30", S, kst(2026, 11, 19, 16, 29, 59), regular,
       kst(2026, 11, 19, 10, 0), kst(2026, 11, 19, 16, 30), kst(2026, 11, 19, 16, 30),
       kst(2026, 11, 20, 9, 0)},
      {"exam day: after-market from 16:30", S, kst(2026, 11, 19, 16, 30), after_market,
       kst(2026, 11, 19, 16, 30), kst(2026, 11, 19, 20, 0), kst(2026, 11, 20, 7, 0),
       kst(2026, 11, 20, 9, 0)},
      {"exam day: the index waits for 10:00", I, kst(2026, 11, 19, 9, 30), night,
       kst(2026, 11, 18, 15, 30), kst(2026, 11, 19, 10, 0), kst(2026, 11, 19, 10, 0),
       kst(2026, 11, 19, 10, 0)},
      // New York holidays and observed days.
      {"Good Friday", U, edt(2026, 4, 3, 10, 0), day_off, edt(2026, 4, 2, 20, 0),
       edt(2026, 4, 6, 4, 0), edt(2026, 4, 6, 4, 0), edt(2026, 4, 6, 9, 30), "성금요일"},
      {"Juneteenth on a Saturday closes Friday", U, edt(2027, 6, 18, 12, 0), day_off,
       edt(2027, 6, 17, 20, 0), edt(2027, 6, 21, 4, 0), edt(2027, 6, 21, 4, 0),
       edt(2027, 6, 21, 9, 30), "준틴스 대체 휴장"},
      {"July 4 on a Saturday closes July 3", U, edt(2026, 7, 3, 10, 0), day_off,
       edt(2026, 7, 2, 20, 0), edt(2026, 7, 6, 4, 0), edt(2026, 7, 6, 4, 0), edt(2026, 7, 6, 9, 30),
       "독립기념일 대체 휴장"},
      {"national day of mourning 2025", U, est(2025, 1, 9, 10, 0), day_off, est(2025, 1, 8, 20, 0),
       est(2025, 1, 10, 4, 0), est(2025, 1, 10, 4, 0), est(2025, 1, 10, 9, 30),
       "지미 카터 전 대통령 국가 추모일"},
      {"Thanksgiving", U, est(2026, 11, 26, 12, 0), day_off, est(2026, 11, 25, 20, 0),
       est(2026, 11, 27, 4, 0), est(2026, 11, 27, 4, 0), est(2026, 11, 27, 9, 30), "추수감사절"},
      {"early close: regular a second before 13:00", U, est(2026, 11, 27, 12, 59, 59), regular,
       est(2026, 11, 27, 9, 30), est(2026, 11, 27, 13, 0), est(2026, 11, 27, 13, 0),
       est(2026, 11, 30, 9, 30)},
      {"early close: after-market 13:00 to 17:00", U, est(2026, 11, 27, 13, 0), after_market,
       est(2026, 11, 27, 13, 0), est(2026, 11, 27, 17, 0), est(2026, 11, 30, 4, 0),
       est(2026, 11, 30, 9, 30)},
      {"early close: night from 17:00", U, est(2026, 11, 27, 17, 0), night,
       est(2026, 11, 27, 17, 0), est(2026, 11, 30, 4, 0), est(2026, 11, 30, 4, 0),
       est(2026, 11, 30, 9, 30)},
      {"US pre-market at 04:00", U, est(2026, 12, 16, 4, 0), pre_market, est(2026, 12, 16, 4, 0),
       est(2026, 12, 16, 9, 30), est(2026, 12, 16, 9, 30), est(2026, 12, 16, 9, 30)},
      {"US after-market at 16:00", U, est(2026, 12, 16, 16, 0), after_market,
       est(2026, 12, 16, 16, 0), est(2026, 12, 16, 20, 0), est(2026, 12, 17, 4, 0),
       est(2026, 12, 17, 9, 30)},
      // New York's clocks go forward on Sunday 2026-03-08 and back on Sunday 2026-11-01; Seoul's
      // never move. Written in UTC to show the shift.
      {"Friday before summer time: 09:30 is 14:30 UTC", U, utc(2026, 3, 6, 14, 30), regular,
       utc(2026, 3, 6, 14, 30), utc(2026, 3, 6, 21, 0), utc(2026, 3, 6, 21, 0),
       utc(2026, 3, 9, 13, 30)},
      {"the weekend the clocks change", U, utc(2026, 3, 7, 12, 0), day_off, utc(2026, 3, 7, 1, 0),
       utc(2026, 3, 9, 8, 0), utc(2026, 3, 9, 8, 0), utc(2026, 3, 9, 13, 30)},
      {"Monday in summer time: 09:30 is 13:30 UTC", U, utc(2026, 3, 9, 13, 30), regular,
       utc(2026, 3, 9, 13, 30), utc(2026, 3, 9, 20, 0), utc(2026, 3, 9, 20, 0),
       utc(2026, 3, 10, 13, 30)},
      {"Monday in summer time, a second before 09:30", U, utc(2026, 3, 9, 13, 29, 59), pre_market,
       utc(2026, 3, 9, 8, 0), utc(2026, 3, 9, 13, 30), utc(2026, 3, 9, 13, 30),
       utc(2026, 3, 9, 13, 30)},
      {"Seoul the same Monday: 09:00 is still 00:00 UTC", I, utc(2026, 3, 9, 0, 0), regular,
       utc(2026, 3, 9, 0, 0), utc(2026, 3, 9, 6, 30), utc(2026, 3, 10, 0, 0),
       utc(2026, 3, 10, 0, 0)},
      {"the Friday before winter time: 16:00 is 20:00 UTC", U, utc(2026, 10, 30, 20, 0),
       after_market, utc(2026, 10, 30, 20, 0), utc(2026, 10, 31, 0, 0), utc(2026, 11, 2, 9, 0),
       utc(2026, 11, 2, 14, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This overload takes a venue and finds the calendar and the zone itself, so a row exercises
    // the shipped file, the zone data and the search together.
    const SessionState s = session_at(c.venue, c.instant);
    EXPECT_STREQ(kind_word(s.kind), kind_word(c.kind));
    // Compared as text so that a mismatch prints two readable UTC times instead of two counts of
    // seconds.
    EXPECT_EQ(show(s.since), show(c.since));
    EXPECT_EQ(show(s.until), show(c.until));
    EXPECT_EQ(show(s.next_open), show(c.next_open));
    EXPECT_EQ(show(s.next_regular_open), show(c.next_regular_open));
    // Also catches a name where none belongs: a plain weekend or a night has to leave it empty.
    EXPECT_EQ(s.holiday, c.holiday);
    // trading() must hold for the pre-market and the after-market as well as the regular session.
    EXPECT_EQ(s.trading(), c.kind != night && c.kind != day_off);
  }
}

std::string date_of(local_days d) {
  return date_text(d);
}

// The weekdays each shipped calendar closes, and the New York early closes, year by year: 2026
// as the exchanges published it, 2025 and 2027 as the same rules give them.
TEST(Sessions, ShippedHolidaysYearByYear) {
  // Weekdays only, in ascending order, because the loop below skips weekends and the vectors are
  // compared element by element. A holiday that falls on a weekend therefore shows up through its
  // substitute: 2026-08-15 is a Saturday, and the list has Monday 2026-08-17.
  const std::map<int, std::vector<std::string>> krx = {
      {2025,
       {"2025-01-01", "2025-01-27", "2025-01-28", "2025-01-29", "2025-01-30", "2025-03-03",
        "2025-05-01", "2025-05-05", "2025-05-06", "2025-06-03", "2025-06-06", "2025-08-15",
        "2025-10-03", "2025-10-06", "2025-10-07", "2025-10-08", "2025-10-09", "2025-12-25",
        "2025-12-31"}},
      {2026,
       {"2026-01-01", "2026-02-16", "2026-02-17", "2026-02-18", "2026-03-02", "2026-05-01",
        "2026-05-05", "2026-05-25", "2026-06-03", "2026-07-17", "2026-08-17", "2026-09-24",
        "2026-09-25", "2026-10-05", "2026-10-09", "2026-12-25", "2026-12-31"}},
      {2027,
       {"2027-01-01", "2027-02-08", "2027-02-09", "2027-03-01", "2027-05-05", "2027-05-13",
        "2027-07-19", "2027-08-16", "2027-09-14", "2027-09-15", "2027-09-16", "2027-10-04",
        "2027-10-11", "2027-12-27", "2027-12-31"}},
  };
  // Observed days stand in for weekend holidays: July 4 is a Saturday in 2026 and gives Friday
  // July 3, and a Sunday in 2027 and gives Monday July 5.
  const std::map<int, std::vector<std::string>> nyse = {
      {2025,
       {"2025-01-01", "2025-01-09", "2025-01-20", "2025-02-17", "2025-04-18", "2025-05-26",
        "2025-06-19", "2025-07-04", "2025-09-01", "2025-11-27", "2025-12-25"}},
      {2026,
       {"2026-01-01", "2026-01-19", "2026-02-16", "2026-04-03", "2026-05-25", "2026-06-19",
        "2026-07-03", "2026-09-07", "2026-11-26", "2026-12-25"}},
      {2027,
       {"2027-01-01", "2027-01-18", "2027-02-15", "2027-03-26", "2027-05-31", "2027-06-18",
        "2027-07-05", "2027-09-06", "2027-11-25", "2027-12-24"}},
  };
  // A date cannot be here and in the list of full closures, since the loop files a day under one
  // or the other. In 2027 December 24 is the observed Christmas holiday, which leaves that year
  // the day after Thanksgiving.
  const std::map<int, std::vector<std::string>> early_closes = {
      {2025, {"2025-07-03", "2025-11-28", "2025-12-24"}},
      {2026, {"2026-11-27", "2026-12-24"}},
      {2027, {"2027-11-26"}},
  };
  // The three maps are read with at(), which throws for a missing year, so a wider range of years
  // needs a row in each of them.
  for (int y = 2025; y <= 2027; ++y) {
    SCOPED_TRACE(y);
    std::vector<std::string> krx_closed, nyse_closed, nyse_early;
    // Counts local dates, not instants, so a clock change cannot skip or repeat a day. December 31
    // is included, which the Korean year-end closure needs.
    for (local_days d{year(y) / January / 1}; d <= local_days{year(y) / December / 31};
         d += days(1)) {
      if (weekday(d) == Saturday || weekday(d) == Sunday)
        continue;
      // Both Korean venues must list the day and name a closure, but just the index adds to the
      // list; adding both would enter a shared closure twice.
      for (Venue v : {Venue::krx_stock, Venue::krx_index}) {
        const CalendarDay trading = krx_calendar().calendar().day(v, d);
        // A day the calendar does not list ends the test at once, because the comparisons below
        // would then say nothing about the file.
        ASSERT_TRUE(trading.listed) << date_of(d);
        if (trading.closed) {
          EXPECT_FALSE(trading.name.empty()) << date_of(d);
          if (v == Venue::krx_index)
            krx_closed.push_back(date_of(d));
        }
      }
      const CalendarDay us = nyse_calendar().calendar().day(Venue::us, d);
      // The closed test comes first, so sessions are indexed only on a day that is open. Index 1
      // is the regular session, between pre-market and after-market, and close counts minutes from
      // midnight: 13 * 60 is 780, or 13:00, against 960 for the usual 16:00.
      if (us.closed) {
        EXPECT_FALSE(us.name.empty()) << date_of(d);
        nyse_closed.push_back(date_of(d));
      } else if (us.sessions[1].close == 13 * 60) {
        EXPECT_FALSE(us.name.empty()) << date_of(d);
        nyse_early.push_back(date_of(d));
      }
    }
    EXPECT_EQ(krx_closed, krx.at(y));
    EXPECT_EQ(nyse_closed, nyse.at(y));
    EXPECT_EQ(nyse_early, early_closes.at(y));
  }
}

// The shipped files load without a word, and the hours assumed without a file are the newest
// timetable's usual day.
TEST(Sessions, ShippedFilesAndTheHoursWithoutThem) {
  // Has to exist before the files are loaded, or a warning given while loading would go
  // unrecorded.
  test::LogCapture log;
  const Venue krx[] = {Venue::krx_stock, Venue::krx_index};
  const Venue us[] = {Venue::us};
  const auto krx_file =
      CalendarFile::load(resource_path("calendars/krx.json"), krx_weekdays_only(), krx);
  const auto nyse_file =
      CalendarFile::load(resource_path("calendars/nyse.json"), nyse_weekdays_only(), us);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(log.records().empty()) << log.records().front().message;
  // Guards the choice of date below: the Wednesday must lie inside the file for the comparison to
  // use its hours. A shipped file with a later end needs a new value here.
  ASSERT_EQ(krx_file->calendar().last_day(), local_days{2027y / December / 31});

  // An ordinary weekday, closed in neither market and later than the Korean change of hours on
  // 2026-06-29, so the shipped side gives the newest usual hours. A newer timetable calls for a
  // date within it, and for matching hours in the fallback.
  const local_days wednesday{2027y / June / 2};
  const Calendar krx_fallback = krx_weekdays_only();
  const Calendar nyse_fallback = nyse_weekdays_only();
  for (Venue v : krx) {
    // Read through the calendar directly, with no instant or zone, so a difference can only come
    // from the hours themselves.
    const auto shipped = krx_file->calendar().day(v, wednesday).sessions;
    const auto fallback = krx_fallback.day(v, wednesday).sessions;
    EXPECT_TRUE(std::ranges::equal(shipped, fallback)) << venue_word(v);
    // Two empty lists would compare equal, so the match above proves something only together with
    // this check.
    EXPECT_FALSE(shipped.empty());
  }
  const auto shipped = nyse_file->calendar().day(Venue::us, wednesday).sessions;
  EXPECT_TRUE(std::ranges::equal(shipped, nyse_fallback.day(Venue::us, wednesday).sessions));
  // Pre-market, regular session and after-market; as with the Korean venues, this keeps two empty
  // lists from passing.
  EXPECT_EQ(shipped.size(), 3u);
}

// Changes the first occurrence only, in a copy, so the caller's text stays whole for the next
// case.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // Without the throw, a shipped file whose wording or spacing changed would leave a case running
  // on undamaged text, and it would fail far from the cause. The exception names the text that was
  // not found.
  if (at == std::string::npos)
    throw std::runtime_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

// A missing or damaged file: weekdays only, one WARNING naming the file, never a throw.
TEST(Sessions, UnusableFilesFallBackToWeekdaysWithOneWarning) {
  // The damaged cases start from the shipped bytes where they can, so that a case carries one
  // defect and the reason in the warning can be tied to it.
  const std::string good = test::read_file(resource_path("calendars/krx.json"));
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // nullopt: no file
    const char* reason;                // in the WARNING
  };
  // Several rows isolate a single check. Trailing spaces keep the JSON valid, so "too large" can
  // fail by size alone, and the hundred brackets are balanced, so depth is what rejects them. A
  // pre-market until 09:10 runs into the regular opening at 09:00. Moving last_day to 2027-12-30
  // leaves the closure on 2027-12-31 outside the range. The bytes in the last row begin a
  // three-byte UTF-8 character and stop after two.
  const Case cases[] = {
      {"missing", std::nullopt, "cannot be opened"},
      {"empty", "", "not valid JSON"},
      {"cut short", good.substr(0, good.size() / 2), "not valid JSON"},
      {"nested too deep", std::string(100, '[') + std::string(100, ']'), "nested deeper"},
      {"too large", good + std::string(Calendar::MAX_BYTES, ' '), "larger than"},
      {"another zone", replaced(good, "\"Asia/Seoul\"", "\"Asia/Tokyo\""), "Asia/Tokyo"},
      {"a venue missing", replaced(good, "\"krx_index\"", "\"krx_other\""), "unknown venue"},
      {"a date not a date", replaced(good, "\"2026-12-25\"", "\"2026-12-32\""), "2026-12-32"},
      {"days out of order", replaced(good, "\"2026-12-31\"", "\"2026-12-01\""),
       "not after the day before"},
      {"a day outside the range",
       replaced(good, "\"last_day\": \"2027-12-31\"", "\"last_day\": \"2027-12-30\""), "outside"},
      {"sessions overlapping",
       replaced(good, "[\"pre\", \"08:00\", \"08:50\"]", "[\"pre\", \"08:00\", \"09:10\"]"),
       "opens before"},
      {"a session closing before it opens",
       replaced(good, "\"09:00\", \"15:30\"", "\"09:00\", \"08:59\""), "closes before"},
      {"a time not a time", replaced(good, "\"15:30\"", "\"15:60\""), "15:60"},
      {"an unknown day type", replaced(good, "\"hours\": \"exam\"", "\"hours\": \"holiday\""),
       "holiday"},
      {"a name not text", replaced(good, "\"name\": \"성탄절\"", "\"name\": 25"), "not a text"},
      {"a closed day not closed", replaced(good, "\"closed\": true", "\"closed\": false"),
       "not true"},
      {"a name not UTF-8", replaced(good, "성탄절", "\xEC\x84"), "UTF-8"},
  };
  const Venue venues[] = {Venue::krx_stock, Venue::krx_index};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case, so that "missing" cannot find a file written by an earlier
    // one.
    test::TempDir dir;
    const fs::path path = dir.path() / "krx.json";
    // An engaged but empty string still writes a file, which keeps "empty" apart from "missing":
    // the first must fail as JSON, the second on opening.
    if (c.bytes)
      test::write_file(path, *c.bytes);
    // Opened anew in each round, so the count of one below covers this case alone: its load and
    // the three questions after it.
    test::LogCapture log;
    // The fallback is handed in with the path, and the result is used without a null check: a
    // failed load must still return a calendar that answers.
    const auto file = CalendarFile::load(path, krx_weekdays_only(), venues);
    const platform::TimeZone& seoul = *platform::time_zones().seoul;
    // 성탄절 trades like any weekday, the Saturday after it does not; asking again, and past
    // any end, adds no WARNING.
    const SessionState christmas =
        session_at(*file, seoul, Venue::krx_index, kst(2026, 12, 25, 10, 0));
    // The shipped file closes this Friday, so a regular session here shows that none of the
    // damaged file's days were kept.
    EXPECT_EQ(christmas.kind, SessionKind::regular);
    EXPECT_EQ(session_at(*file, seoul, Venue::krx_stock, kst(2026, 12, 26, 10, 0)).kind,
              SessionKind::day_off);
    // A Wednesday years past the shipped file's last day. The fallback must still give its
    // pre-market hours, without a second warning about a calendar that ended.
    EXPECT_EQ(session_at(*file, seoul, Venue::krx_stock, kst(2030, 1, 2, 8, 0)).kind,
              SessionKind::pre_market);
    // Taken after the questions, so a warning repeated by any of them would raise the count.
    const auto records = log.records();
    // Stops the test when the count is wrong, since the checks below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_NE(records[0].message.find(path_text(path)), std::string::npos) << records[0].message;
    EXPECT_NE(records[0].message.find(c.reason), std::string::npos) << records[0].message;
  }
}

// A calendar made from text: past its last day, weekdays only and one WARNING that it ended,
// given when the day asked about is past the end, not when a search looks beyond it.
TEST(Sessions, PastTheLastDayWeekdaysOnlyWithOneWarning) {
  // Hours for krx_index alone and a single closed day, the last one. That puts the edge of the
  // calendar next to a closure and leaves Venue::us without hours for the check further down.
  const std::string text = R"({
    "zone": "Asia/Seoul", "first_day": "2026-12-01", "last_day": "2026-12-31",
    "timetables": [{"from": "2026-12-01",
                    "hours": {"normal": {"krx_index": [["regular", "09:00", "15:30"]]}}}],
    "days": [{"date": "2026-12-31", "closed": true, "name": "연말 휴장일"}]
  })";
  // Built from a parsed calendar instead of a path; the name given here is what the warning must
  // quote.
  const CalendarFile file("test calendar", Calendar::parse(text));
  const platform::TimeZone& seoul = *platform::time_zones().seoul;
  test::LogCapture log;

  // December 31 is still inside the calendar, but the next opening is not, so the search has to
  // cross the end to answer.
  const SessionState last = session_at(file, seoul, Venue::krx_index, kst(2026, 12, 31, 10, 0));
  EXPECT_EQ(last.kind, SessionKind::day_off);
  EXPECT_EQ(last.holiday, "연말 휴장일");
  EXPECT_EQ(last.until, kst(2027, 1, 1, 9, 0));  // New Year's Day counts as a weekday now
  EXPECT_TRUE(log.records().empty());

  // The first question about a day past the end, and so the one that brings the warning; the two
  // after it are also past the end and must add none.
  EXPECT_EQ(session_at(file, seoul, Venue::krx_index, kst(2027, 1, 1, 10, 0)).kind,
            SessionKind::regular);
  const SessionState saturday = session_at(file, seoul, Venue::krx_index, kst(2027, 1, 2, 10, 0));
  EXPECT_EQ(saturday.kind, SessionKind::day_off);
  // January 1, 2027 is a Friday and counts as a trading day here, so Saturday looks back to that
  // day's 15:30 close and ahead to Monday the 4th.
  EXPECT_EQ(saturday.since, kst(2027, 1, 1, 15, 30));
  EXPECT_EQ(saturday.until, kst(2027, 1, 4, 9, 0));
  // A venue the calendar has no hours for is closed, with the searches' far end.
  const SessionState us = session_at(file, seoul, Venue::us, kst(2027, 1, 4, 10, 0));
  // The day asked about is a Monday, so the closure comes from the missing hours and not from a
  // weekend.
  EXPECT_EQ(us.kind, SessionKind::day_off);
  // Checks only that until lies weeks ahead, four from the day asked about, so the exact reach of
  // the search can change without breaking the test.
  EXPECT_GT(us.until, kst(2027, 2, 1, 0, 0));

  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  // The whole message is fixed here, including the second date, which is the day after last_day.
  EXPECT_EQ(records[0].message,
            "calendar: test calendar ended on 2026-12-31; from 2027-01-01 only weekends count as "
            "closed");
}

}  // namespace
}  // namespace quorvane
