#pragma once

#include "markets/calendar.h"
#include "markets/session.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::platform {
class TimeZone;
}

namespace quorvane {

// A calendar as the program uses it: read from its file once, never failing. Any thread may
// use it.
class CalendarFile {
 public:
  // `label` names the calendar in the log (the file's path).
  CalendarFile(std::string label, Calendar calendar);

  // The calendar in the file at `path`. Never throws: a file that is missing, unreadable,
  // larger than Calendar::MAX_BYTES or damaged, that lacks hours for one of `venues` or names
  // another zone than `fallback`, gives `fallback` (weekdays only) and one WARNING that names
  // the file.
  static std::unique_ptr<CalendarFile> load(const std::filesystem::path& path, Calendar fallback,
                                            std::span<const Venue> venues);

  // The shipped calendar `rel_path` ("calendars/krx.json"): the copy built into the program
  // where there is one, else the file at resource_path(rel_path); never throws, as load.
  static std::unique_ptr<CalendarFile> load_shipped(std::string_view rel_path, Calendar fallback,
                                                    std::span<const Venue> venues);

  const Calendar& calendar() const { return calendar_; }
  const std::string& label() const { return label_; }

  // The first time a day past the calendar's last day is asked about, one WARNING that the
  // calendar has ended. Later calls, and a calendar whose file already failed, say nothing.
  void note_day(std::chrono::local_days local_day) const;

 private:
  static std::unique_ptr<CalendarFile> load_from(std::string label,
                                                 const std::function<std::string()>& read,
                                                 Calendar fallback, std::span<const Venue> venues);
  std::string label_;
  Calendar calendar_;
  mutable std::atomic<bool> warned_{false};
};

// The session of `venue` at `instant`, from `calendar` with local days and hours in `zone`.
// Sessions are half-open: at a session's opening minute the state is that session, at its
// closing minute whatever follows. A closed stretch (night or day off) runs from the last
// session's close before it to the next session's opening; its kind is day_off on a weekend or
// holiday (named in `holiday` when it has a name) and night on a trading day.
SessionState session_at(const CalendarFile& calendar, const platform::TimeZone& zone, Venue venue,
                        std::chrono::sys_seconds instant);

// The same from the calendars shipped with the program ("calendars/krx.json" for the Korean
// venues, "calendars/nyse.json" for US tickers, read on first use) in the process's zones
// (platform::time_zones(), which the program loads at start-up: it throws TimeZoneError only when
// those could not be loaded). Cheap enough to call for every row and tick: one local-time
// conversion and a table look-up, a few more conversions for the edges of the state.
SessionState session_at(Venue venue, std::chrono::sys_seconds instant);
inline SessionState session_at(Venue venue, std::chrono::system_clock::time_point instant) {
  return session_at(venue, std::chrono::floor<std::chrono::seconds>(instant));
}

// The session of a market code's venue (its row in the market table) from the shipped
// calendars. A code the table does not list never trades: a night that began at the epoch and
// never ends.
SessionState session_at(std::string_view market, std::chrono::system_clock::time_point instant);

// The shipped calendars, read on first use and kept for the run.
const CalendarFile& krx_calendar();
const CalendarFile& nyse_calendar();
const CalendarFile& calendar_for(Venue venue);

// The hours the program assumes on every weekday when a calendar file cannot be read: the
// usual day of the newest timetable tools/gen-calendars ships.
Calendar krx_weekdays_only();
Calendar nyse_weekdays_only();

}  // namespace quorvane
